/*
 * Turns a named command with one loosely typed argument into a typed call on the save service, and
 * the service's answer back into a reply. invoke compares the name, unpacks the argument and wraps
 * the caller's callback. A name or argument that doesn't fit goes to refuse instead and never
 * reaches the service. The bridge keeps nothing about a running save, so commands in the wrong
 * order are answered by the service.
 */
#include "host/save/command_bridge.h"

#include <cmath>

namespace tembrel::host {

namespace {

template <class T>
CommandReply toReply(const Answer<T>& answer) {
    CommandReply reply;
    // Only the error crosses over; result stays empty, and begin_save adds its one field
    // afterwards.
    reply.error = answer.error;
    return reply;
}

std::string argError(std::string_view field, std::string_view problem) {
    return "invalid args `" + std::string(field) + "` for command `begin_save`: " + std::string(problem);
}

// The begin_save record's fields, or the command layer's text for a missing
// or ill-typed one.
std::optional<std::string> readBeginArgs(const CommandArg& arg, std::string& name, std::uint64_t& size) {
    const auto* record = std::get_if<ArgRecord>(&arg);
    if (!record) return "invalid args for command `begin_save`: expected a record with `name` and `size`";
    // A key that is present but holds monostate counts as missing, just like an absent one.
    auto nameField = record->find("name");
    if (nameField == record->end() || std::holds_alternative<std::monostate>(nameField->second))
        return argError("name", "missing required key name");
    const auto* text = std::get_if<std::string>(&nameField->second);
    if (!text) return argError("name", "expected a string");
    auto sizeField = record->find("size");
    if (sizeField == record->end() || std::holds_alternative<std::monostate>(sizeField->second))
        return argError("size", "missing required key size");
    if (const auto* whole = std::get_if<std::int64_t>(&sizeField->second)) {
        if (*whole < 0) return argError("size", "expected an unsigned whole number");
        size = static_cast<std::uint64_t>(*whole);
    } else if (const auto* number = std::get_if<double>(&sizeField->second)) {
        // NaN, infinities and fractions are refused: 2.5 fails because its floor is 2, while 3.0
        // passes and becomes 3. The upper bound is 2^64, because converting a double that large to
        // uint64_t is undefined.
        if (!std::isfinite(*number) || *number < 0 || std::floor(*number) != *number || *number >= 18446744073709551616.0)
            return argError("size", "expected an unsigned whole number");
        size = static_cast<std::uint64_t>(*number);
    } else {
        return argError("size", "expected an unsigned whole number");
    }
    name = *text;
    return std::nullopt;
}

}  // namespace

SaveCommandBridge::SaveCommandBridge(SaveService& service, Executor& ui) : service_(service), ui_(ui) {}

void SaveCommandBridge::refuse(std::function<void(CommandReply)> done, std::string text) {
    ui_.post([done = std::move(done), text = std::move(text)] {
        CommandReply reply;
        reply.error = text;
        done(reply);
    });
}

void SaveCommandBridge::invoke(std::string_view command, CommandArg arg, std::function<void(CommandReply)> done) {
    if (command == "begin_save") {
        std::string name;
        std::uint64_t size = 0;
        if (auto error = readBeginArgs(arg, name, size)) return refuse(std::move(done), *error);
        service_.begin_save(std::move(name), size, [done = std::move(done)](Answer<BeginSaveAnswer> answer) {
            CommandReply reply = toReply(answer);
            // A dismissed dialog is a success with cancelled set to true, so result is filled only
            // when there is no error.
            if (answer.ok()) reply.result.emplace("cancelled", answer.value.cancelled);
            done(reply);
        });
    } else if (command == "append_save") {
        const auto* bytes = std::get_if<ArgBytes>(&arg);
        if (!bytes) return refuse(std::move(done), "Expected a binary audio or project chunk.");
        // The span is handed on as a view, so the caller's bytes are still needed after invoke
        // returns.
        service_.append_save(*bytes, [done = std::move(done)](Answer<NoValue> answer) { done(toReply(answer)); });
    } else if (command == "finish_save") {
        service_.finish_save([done = std::move(done)](Answer<NoValue> answer) { done(toReply(answer)); });
    } else if (command == "cancel_save") {
        service_.cancel_save([done = std::move(done)](Answer<NoValue> answer) { done(toReply(answer)); });
    } else {
        refuse(std::move(done), "command " + std::string(command) + " not found");
    }
}

}  // namespace tembrel::host
