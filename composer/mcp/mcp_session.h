#pragma once
// One Model Context Protocol conversation (JSON-RPC 2.0, one message per
// line), independent of what carries the lines: the composer's local
// socket, or standard input and output.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/agent/agent_tools.h"
#include "composer/format/json.h"

namespace tembrel {

// A message longer than this is refused and its connection closed.
inline constexpr std::size_t MCP_MAX_MESSAGE_BYTES = 4u * 1024 * 1024;

class McpSession {
public:
    struct Hooks {
        std::vector<AgentToolDescriptor> tools;
        // Runs a listed tool; called only with the name of one of `tools`.
        std::function<AgentToolResult(std::string_view name, const JsonValue& arguments)> call;
    };
    struct ServerInfo {
        std::string name;     // "Tembrel"
        std::string version;  // the program's version
    };
    McpSession(Hooks hooks, ServerInfo info);

    // One complete message, without its newline. Answers the reply line
    // (without a newline), or nothing for a notification or a response.
    std::optional<std::string> handle(std::string_view message);

private:
    Hooks hooks_;
    ServerInfo info_;
};

// The error reply to a request when there is nothing to serve it (the
// composer is not running), its id echoed as the request wrote it; nothing
// for a notification, a response or a line that is not JSON.
std::optional<std::string> mcpRefusal(std::string_view message, int code, std::string_view text);

// Splits a byte stream into lines (a CR before the LF is dropped). A line
// that grows past MCP_MAX_MESSAGE_BYTES before its newline makes the reader
// overflow: it keeps nothing more and the connection should be closed.
class McpLineReader {
public:
    // Calls `line` for each complete line in `bytes`, in order; stops at an
    // overflow. Answers false once overflowed.
    bool feed(std::string_view bytes, const std::function<void(std::string_view line)>& line);
    bool overflowed() const { return overflowed_; }
    // Bytes of an unfinished line held so far.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    bool overflowed_ = false;
};

}  // namespace tembrel
