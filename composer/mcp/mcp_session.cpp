#include "composer/mcp/mcp_session.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "base/error.h"
#include "composer/format/json_writer.h"
#include "composer/util/utf16.h"

namespace tembrel {

namespace {

// Newest first: a client asking for a version not listed gets the first.
constexpr std::array<std::string_view, 5> PROTOCOL_VERSIONS = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07",
};

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// Texts from tools and exceptions may carry any bytes; the reply must stay
// UTF-8 for the client's parser.
void appendText(std::string& out, std::string_view text) {
    if (isValidUtf8(text)) {
        appendJsonString(out, text);
    } else {
        appendJsonString(out, decodeUtf8Text(text));
    }
}

// A scan over a text already known to be JSON, so it only has to find
// where values end, never to check them.
struct RawScan {
    std::string_view text;
    std::size_t i = 0;

    char peek() const { return i < text.size() ? text[i] : '\0'; }
    void skipSpace() {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    }
    void skipString() {
        ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        ++i;
    }
    void skipValue() {
        char c = peek();
        if (c == '"') {
            skipString();
        } else if (c == '{' || c == '[') {
            int depth = 0;
            while (i < text.size()) {
                c = text[i];
                if (c == '"') {
                    skipString();
                    continue;
                }
                ++i;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return;
            }
        } else {
            while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
        }
    }
};

bool keyIs(std::string_view quoted, std::string_view name) {
    if (quoted.find('\\') == std::string_view::npos) {
        return quoted.size() == name.size() + 2 && quoted.substr(1, name.size()) == name;
    }
    try {
        JsonDocument doc = parseJson("[" + std::string(quoted) + "]");
        return (*doc.root().begin()).string() == name;
    } catch (const UserError&) {
        return false;
    }
}

// The text of the last top-level member called `name` in a JSON object, as
// the client wrote it; empty when the scan does not find it.
std::string_view rawMember(std::string_view text, std::string_view name) {
    RawScan s{text};
    s.skipSpace();
    if (s.peek() != '{') return {};
    ++s.i;
    std::string_view found;
    while (s.i < text.size()) {
        s.skipSpace();
        if (s.peek() != '"') break;
        std::size_t keyStart = s.i;
        s.skipString();
        std::string_view key = text.substr(keyStart, std::min(s.i, text.size()) - keyStart);
        s.skipSpace();
        if (s.peek() != ':') break;
        ++s.i;
        s.skipSpace();
        std::size_t valueStart = s.i;
        s.skipValue();
        if (keyIs(key, name)) found = text.substr(valueStart, std::min(s.i, text.size()) - valueStart);
        s.skipSpace();
        if (s.peek() != ',') break;
        ++s.i;
    }
    return found;
}

// A number id goes back as the client wrote it: a double would change
// integers past 2^53 and ids like 1.0 that a client matches by text.
void appendNumberId(std::string& out, std::string_view message, double value) {
    std::string_view raw = rawMember(message, "id");
    bool numeric = !raw.empty() && raw.find_first_not_of("-+.eE0123456789") == std::string_view::npos;
    if (numeric && decimalValue(raw) == value) {
        out.append(raw);
    } else {
        appendJsonNumber(out, value);
    }
}

// The id a reply carries, as the request wrote it ("null" for none); nothing
// for an id no request may have. Null is refused too: the protocol wants
// requests told apart by id.
std::optional<std::string> replyId(const JsonValue& idValue, std::string_view message) {
    std::string id;
    if (idValue.missing()) return "null";
    if (idValue.isString()) {
        appendJsonString(id, idValue.string());
    } else if (idValue.isNumber()) {
        appendNumberId(id, message, idValue.number());
    } else {
        return std::nullopt;
    }
    return id;
}

std::string replyHead(std::string_view id) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out.append(id);
    return out;
}

std::string errorReply(std::string_view id, int code, std::string_view message) {
    std::string out = replyHead(id);
    out += R"(,"error":{"code":)";
    appendJsonNumber(out, code);
    out += R"(,"message":)";
    appendText(out, message);
    out += "}}";
    return out;
}

std::string resultReply(std::string_view id, std::string_view result) {
    std::string out = replyHead(id);
    out += R"(,"result":)";
    out.append(result);
    out += '}';
    return out;
}

// Spliced JSON from elsewhere must at least be a value, or the whole line
// stops being JSON.
std::string_view orEmptyObject(std::string_view json) { return json.empty() ? "{}" : json; }

std::string errorResult(std::string_view message) {
    std::string out = R"({"content":[{"type":"text","text":)";
    appendText(out, message);
    out += R"(}],"isError":true})";
    return out;
}

}  // namespace

std::optional<std::string> mcpRefusal(std::string_view message, int code, std::string_view text) {
    try {
        const JsonDocument doc = parseJson(std::string(message));
        const JsonValue root = doc.root();
        if (!root.isObject() || root["id"].missing() || !root["method"].isString()) return std::nullopt;
        const std::optional<std::string> id = replyId(root["id"], message);
        return errorReply(id.value_or("null"), code, text);
    } catch (const UserError&) {
        return std::nullopt;
    }
}

McpSession::McpSession(Hooks hooks, ServerInfo info) : hooks_(std::move(hooks)), info_(std::move(info)) {}

std::optional<std::string> McpSession::handle(std::string_view message) {
    std::optional<JsonDocument> doc;
    try {
        doc = parseJson(std::string(message));
    } catch (const UserError&) {
        return errorReply("null", PARSE_ERROR, "Parse error");
    }
    const JsonValue root = doc->root();
    if (!root.isObject()) return errorReply("null", INVALID_REQUEST, "Invalid Request");

    const JsonValue idValue = root["id"];
    const JsonValue method = root["method"];
    // A response to a request of ours; this server sends none, so there is
    // nothing to match it to, and answering it would confuse the client.
    if (method.missing() && (!root["result"].missing() || !root["error"].missing())) return std::nullopt;

    const std::optional<std::string> replied = replyId(idValue, message);
    const std::string id = replied.value_or("null");
    const JsonValue version = root["jsonrpc"];
    if (!replied || !version.isString() || version.string() != "2.0" || !method.isString()) {
        return errorReply(id, INVALID_REQUEST, "Invalid Request");
    }
    // Notifications (initialized, cancelled, progress...) need nothing from a
    // server whose every answer is immediate.
    if (idValue.missing()) return std::nullopt;

    const std::string_view name = method.string();
    const JsonValue params = root["params"];
    if (!params.missing() && !params.isNull() && !params.isObject()) {
        return errorReply(id, INVALID_PARAMS, "Invalid params: params must be an object");
    }

    if (name == "ping") return resultReply(id, "{}");

    if (name == "initialize") {
        const JsonValue asked = params.isObject() ? params["protocolVersion"] : JsonValue();
        if (!asked.isString()) return errorReply(id, INVALID_PARAMS, "Invalid params: protocolVersion must be a string");
        std::string_view answer = PROTOCOL_VERSIONS.front();
        for (std::string_view v : PROTOCOL_VERSIONS) {
            if (v == asked.string()) answer = v;
        }
        std::string result = R"({"protocolVersion":)";
        appendJsonString(result, answer);
        result += R"(,"capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":)";
        appendText(result, info_.name);
        result += R"(,"version":)";
        appendText(result, info_.version);
        result += "}}";
        return resultReply(id, result);
    }

    if (name == "tools/list") {
        std::string result = R"({"tools":[)";
        bool first = true;
        for (const AgentToolDescriptor& t : hooks_.tools) {
            if (!first) result += ',';
            first = false;
            result += R"({"name":)";
            appendText(result, t.name);
            result += R"(,"title":)";
            appendText(result, t.title);
            result += R"(,"description":)";
            appendText(result, t.description);
            result += R"(,"inputSchema":)";
            result += orEmptyObject(t.inputSchema);
            result += R"(,"annotations":{"readOnlyHint":)";
            result += t.readOnlyHint ? "true" : "false";
            result += R"(,"untrustedContentHint":)";
            result += t.untrustedContentHint ? "true" : "false";
            result += "}}";
        }
        result += "]}";
        return resultReply(id, result);
    }

    if (name == "tools/call") {
        const JsonValue tool = params.isObject() ? params["name"] : JsonValue();
        if (!tool.isString()) return errorReply(id, INVALID_PARAMS, "Invalid params: name must be a string");
        const JsonValue arguments = params["arguments"];
        if (!arguments.missing() && !arguments.isObject()) {
            return errorReply(id, INVALID_PARAMS, "Invalid params: arguments must be an object");
        }
        bool known = false;
        for (const AgentToolDescriptor& t : hooks_.tools) known = known || t.name == tool.string();
        if (!known) return errorReply(id, INVALID_PARAMS, "Unknown tool: " + std::string(tool.string()));

        // A failing tool is the agent's business, not the protocol's: it is
        // told in the result, and the connection carries on.
        AgentToolResult r;
        try {
            r = hooks_.call(tool.string(), arguments);
        } catch (const std::exception& e) {
            return resultReply(id, errorResult(e.what()));
        } catch (...) {
            return resultReply(id, errorResult("The tool failed."));
        }
        if (!r.ok) return resultReply(id, errorResult(r.message));
        const std::string_view json = orEmptyObject(r.json);
        std::string result = R"({"content":[{"type":"text","text":)";
        appendText(result, json);
        result += R"(}],"structuredContent":)";
        result += json;
        result += R"(,"isError":false})";
        return resultReply(id, result);
    }

    return errorReply(id, METHOD_NOT_FOUND, "Method not found");
}

bool McpLineReader::feed(std::string_view bytes, const std::function<void(std::string_view line)>& line) {
    if (overflowed_) return false;
    auto overflow = [this] {
        overflowed_ = true;
        std::string().swap(buffer_);
        return false;
    };
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            // One CR more than the limit may still be the first half of a
            // CRLF; anything beyond is refused before it is copied.
            std::size_t held = buffer_.size() + bytes.size();
            if (held > MCP_MAX_MESSAGE_BYTES + 1 || (held == MCP_MAX_MESSAGE_BYTES + 1 && bytes.back() != '\r')) {
                return overflow();
            }
            buffer_.append(bytes);
            return true;
        }
        std::string_view piece = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        std::size_t length = buffer_.size() + piece.size();
        bool cr = piece.empty() ? !buffer_.empty() && buffer_.back() == '\r' : piece.back() == '\r';
        if (cr) --length;
        if (length > MCP_MAX_MESSAGE_BYTES) return overflow();
        if (buffer_.empty()) {
            // The usual case, a whole line inside one chunk, is not copied.
            piece = piece.substr(0, length);
            if (!piece.empty()) line(piece);
        } else {
            buffer_.append(piece);
            buffer_.resize(length);
            if (!buffer_.empty()) line(buffer_);
            // A message near the limit should not pin megabytes for the
            // rest of the connection.
            if (buffer_.capacity() > 64 * 1024) std::string().swap(buffer_);
            else buffer_.clear();
        }
    }
    return true;
}

}  // namespace tembrel
