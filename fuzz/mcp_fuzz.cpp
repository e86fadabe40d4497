// The protocol session on arbitrary bytes: the line reader gives the same
// lines however the stream is cut, and every line gets no reply or one line
// of JSON-RPC that our own reader accepts, with the id the request carried.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "composer/mcp/mcp_session.h"

namespace {

using namespace tembrel;

McpSession::Hooks fakeHooks() {
    McpSession::Hooks h;
    h.tools = {
        {"read", "Read", "Reads.", R"({"type":"object"})", true, true},
        {"fail", "Fail", "Refuses.", R"({"type":"object"})", false, false},
        {"throw", "Throw", "Throws.", R"({"type":"object"})", false, false},
    };
    // The arguments' own text comes back in messages, so whatever the input
    // held has to be escaped on its way out.
    h.call = [](std::string_view name, const JsonValue& arguments) {
        std::string text;
        if (arguments.isObject() && arguments["text"].isString()) text = arguments["text"].string();
        if (name == "throw") throw std::runtime_error(text);
        if (name == "fail") return AgentToolResult{false, "", text};
        return AgentToolResult{true, R"({"size":)" + std::to_string(arguments.missing() ? 0 : arguments.size()) + "}", ""};
    };
    return h;
}

void checkReply(std::string_view request, const std::string& reply) {
    if (reply.find('\n') != std::string::npos) std::abort();
    JsonDocument out = parseJson(reply);  // throws on a broken reply: a crash
    const JsonValue root = out.root();
    if (!root.isObject() || root["jsonrpc"].string() != "2.0") std::abort();
    if (root["result"].isObject() == root["error"].isObject()) std::abort();
    if (root["error"].isObject() && !root["error"]["code"].isNumber()) std::abort();
    try {
        JsonDocument in = parseJson(std::string(request));
        const JsonValue id = in.root().isObject() ? in.root()["id"] : JsonValue();
        const JsonValue back = root["id"];
        if (id.isString() && !(back.isString() && back.string() == id.string())) std::abort();
        if (id.isNumber() && !(back.isNumber() && back.number() == id.number())) std::abort();
        // A reply to what was not a request with a usable id has id null.
        if (!id.isString() && !id.isNumber() && !back.isNull()) std::abort();
    } catch (const UserError&) {
        if (!root["id"].isNull()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is cut into chunks.
    const std::size_t chunk = data[0] % 17 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> whole;
    McpLineReader one;
    one.feed(stream, [&](std::string_view l) { whole.emplace_back(l); });

    std::vector<std::string> cut;
    McpLineReader many;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        many.feed(stream.substr(at, chunk), [&](std::string_view l) { cut.emplace_back(l); });
    }
    if (cut != whole || many.pending() != one.pending()) std::abort();
    for (const std::string& l : whole) {
        if (l.empty() || l.find('\n') != std::string::npos) std::abort();
    }

    McpSession session(fakeHooks(), {"Tembrel", "0"});
    for (const std::string& l : whole) {
        if (std::optional<std::string> reply = session.handle(l)) checkReply(l, *reply);
    }
    return 0;
}
