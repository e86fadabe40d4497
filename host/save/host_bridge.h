#pragma once
// The command bridge between the composer and the host: a command name and
// one argument in, a result or a plain error text out.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tembrel::host {

// A field of a record argument. Sizes may arrive as any number, so the
// command layer is the one that refuses negative or fractional ones.
using ArgValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
using ArgRecord = std::map<std::string, ArgValue, std::less<>>;
// A raw block of bytes; it must stay valid until the command has answered.
using ArgBytes = std::span<const std::byte>;
using CommandArg = std::variant<std::monostate, ArgRecord, ArgBytes>;

struct CommandReply {
    std::optional<std::string> error;  // the command failed with this text
    ArgRecord result;                   // begin_save: {"cancelled": bool}; empty otherwise
};

class HostBridge {
public:
    virtual ~HostBridge() = default;
    // `done` runs on the UI thread after invoke has returned, exactly once.
    virtual void invoke(std::string_view command, CommandArg arg, std::function<void(CommandReply)> done) = 0;
};

}  // namespace tembrel::host
