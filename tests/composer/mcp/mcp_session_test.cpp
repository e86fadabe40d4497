#include "composer/mcp/mcp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tembrel {
namespace {

struct Call {
    std::string name;
    bool argumentsMissing = false;
    std::string a;  // arguments.a, when a string
};

// Three tools whose outcome the test knows: one that answers, one that
// refuses, one that throws.
class McpSessionTest : public ::testing::Test {
protected:
    McpSessionTest() : session_(hooks(), {"Tembrel", "0.1.0"}) {}

    McpSession::Hooks hooks() {
        McpSession::Hooks h;
        h.tools = {
            {"read_thing", "Read the thing", "Reads \"it\".", R"({"type":"object","properties":{}})", true, true},
            {"write_thing", "Write the thing", "Writes it.", R"({"type":"object","required":["a"]})", false, false},
            {"broken_thing", "Broken", "Throws.", R"({"type":"object"})", false, false},
        };
        h.call = [this](std::string_view name, const JsonValue& arguments) {
            Call c{std::string(name), arguments.missing(), ""};
            if (arguments.isObject() && arguments["a"].isString()) c.a = arguments["a"].string();
            calls_.push_back(c);
            if (name == "broken_thing") throw std::runtime_error("disk on fire");
            if (name == "write_thing") return AgentToolResult{false, "", "Track \"t9\" does not exist."};
            return AgentToolResult{true, R"({"name":"Song","notes":[1,2]})", ""};
        };
        return h;
    }

    // The reply, which must be one line of JSON-RPC.
    JsonDocument ask(const std::string& line) {
        std::optional<std::string> out = session_.handle(line);
        if (!out) {
            ADD_FAILURE() << "no reply to " << line;
            return parseJson("{}");
        }
        EXPECT_EQ(out->find('\n'), std::string::npos) << *out;
        raw_ = *out;
        JsonDocument doc = parseJson(*out);
        EXPECT_EQ(doc.root()["jsonrpc"].string(), "2.0") << *out;
        return doc;
    }

    JsonDocument callTool(const std::string& params) {
        return ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}");
    }

    void expectPingAnswered() {
        JsonDocument doc = ask(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
        EXPECT_TRUE(doc.root()["result"].isObject()) << raw_;
        EXPECT_EQ(doc.root()["result"].size(), 0u) << raw_;
    }

    McpSession session_;
    std::vector<Call> calls_;
    std::string raw_;  // the last reply
};

TEST_F(McpSessionTest, MalformedRequestsAreAnsweredWithTheirErrorAndTheSessionGoesOn) {
    struct Case {
        const char* what;
        std::string line;
        int code;
        const char* id;  // as the reply must write it
    } cases[] = {
        {"not JSON", R"({"jsonrpc":"2.0","id":1,)", -32700, "null"},
        {"not JSON either", "ping", -32700, "null"},
        {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, "null"},
        {"an empty batch", "[]", -32600, "null"},
        {"a string", R"("ping")", -32600, "null"},
        {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":2,"method":"ping"})", -32600, "2"},
        {"jsonrpc as a number", R"({"jsonrpc":2.0,"id":3,"method":"ping"})", -32600, "3"},
        {"no jsonrpc", R"({"id":"x","method":"ping"})", -32600, R"("x")"},
        {"missing method", R"({"jsonrpc":"2.0","id":"m"})", -32600, R"("m")"},
        {"method not a string", R"({"jsonrpc":"2.0","id":4,"method":["ping"]})", -32600, "4"},
        {"id an object", R"({"jsonrpc":"2.0","id":{"n":1},"method":"ping"})", -32600, "null"},
        {"id a boolean", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, "null"},
        {"id null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, "null"},
        {"unknown method", R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", -32601, "5"},
        {"notification method sent as a request", R"({"jsonrpc":"2.0","id":6,"method":"notifications/initialized"})",
         -32601, "6"},
        {"params an array", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":[]})", -32602, "7"},
        {"params a string", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":"read_thing"})", -32602, "8"},
        {"tools/call without params", R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})", -32602, "9"},
        {"tool name not a string", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":1}})", -32602,
         "10"},
        {"unknown tool", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"rm_rf"}})", -32602, "11"},
        {"arguments an array",
         R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"read_thing","arguments":[]}})", -32602,
         "12"},
        {"arguments a string",
         R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"read_thing","arguments":"{}"}})", -32602,
         "13"},
        {"arguments null",
         R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"read_thing","arguments":null}})", -32602,
         "14"},
        {"initialize without params", R"({"jsonrpc":"2.0","id":15,"method":"initialize"})", -32602, "15"},
        {"initialize with a number for a version",
         R"({"jsonrpc":"2.0","id":16,"method":"initialize","params":{"protocolVersion":20250618}})", -32602, "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JsonDocument doc = ask(c.line);
        EXPECT_EQ(raw_.rfind(std::string(R"({"jsonrpc":"2.0","id":)") + c.id + ",", 0), 0u) << raw_;
        EXPECT_TRUE(doc.root()["result"].missing()) << raw_;
        const JsonValue error = doc.root()["error"];
        ASSERT_TRUE(error.isObject()) << raw_;
        EXPECT_EQ(error["code"].number(), c.code) << raw_;
        EXPECT_FALSE(error["message"].string().empty()) << raw_;
        expectPingAnswered();
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(McpSessionTest, UnknownToolErrorNamesTheTool) {
    JsonDocument doc = callTool(R"({"name":"delete_everything"})");
    EXPECT_NE(doc.root()["error"]["message"].string().find("delete_everything"), std::string_view::npos) << raw_;
}

// Clients match replies by id, some by its text: what they wrote comes back.
TEST_F(McpSessionTest, IdsComeBackAsWritten) {
    struct Case {
        std::string line;
        std::string id;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"("abc")"},
        {R"({"jsonrpc":"2.0","id":"1","method":"ping"})", R"("1")"},
        {R"({"jsonrpc":"2.0","id":"say \"hi\"\n","method":"ping"})", R"("say \"hi\"\n")"},
        {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", "0"},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", "-7"},
        {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})", "9007199254740993"},
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890"},
        {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", "1.50"},
        {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", "1e400"},
        {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", "-0"},
        // Only the top level counts, and of equal names the last.
        {R"({"params":{"id":1},"jsonrpc":"2.0","method":"ping","id" : 2 })", "2"},
        {R"({"id":1,"jsonrpc":"2.0","method":"ping","id":3})", "3"},
        {R"({"jsonrpc":"2.0","method":"ping","x":"\"id\":8,","\u0069d":4})", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        JsonDocument doc = ask(c.line);
        EXPECT_EQ(raw_, R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"result":{}})");
    }
}

TEST_F(McpSessionTest, InitializeAnswersTheAskedVersionOrOurLatest) {
    struct Case {
        const char* asked;
        const char* answered;
    } cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2024-10-07"}, {"2099-01-01", "2025-11-25"},
        {"", "2025-11-25"},           {"2025-06-18 ", "2025-11-25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        JsonDocument doc = ask(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)") +
                               R"("protocolVersion":")" + c.asked +
                               R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        const JsonValue result = doc.root()["result"];
        ASSERT_TRUE(result.isObject()) << raw_;
        EXPECT_EQ(result["protocolVersion"].string(), c.answered);
        EXPECT_TRUE(result["capabilities"]["tools"]["listChanged"].isBool());
        EXPECT_FALSE(result["capabilities"]["tools"]["listChanged"].isTrue());
        EXPECT_EQ(result["serverInfo"]["name"].string(), "Tembrel");
        EXPECT_EQ(result["serverInfo"]["version"].string(), "0.1.0");
    }
}

TEST_F(McpSessionTest, ToolsListDescribesEveryToolInOrder) {
    JsonDocument doc = ask(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{"cursor":"x"}})");
    const JsonValue tools = doc.root()["result"]["tools"];
    ASSERT_EQ(tools.size(), 3u) << raw_;
    std::vector<JsonValue> t(tools.begin(), tools.end());
    EXPECT_EQ(t[0]["name"].string(), "read_thing");
    EXPECT_EQ(t[0]["title"].string(), "Read the thing");
    EXPECT_EQ(t[0]["description"].string(), "Reads \"it\".");
    EXPECT_EQ(t[0]["inputSchema"]["type"].string(), "object");
    EXPECT_TRUE(t[0]["inputSchema"]["properties"].isObject());
    EXPECT_TRUE(t[0]["annotations"]["readOnlyHint"].isTrue());
    EXPECT_TRUE(t[0]["annotations"]["untrustedContentHint"].isTrue());
    EXPECT_EQ(t[1]["name"].string(), "write_thing");
    EXPECT_EQ((*t[1]["inputSchema"]["required"].begin()).string(), "a");
    EXPECT_TRUE(t[1]["annotations"]["readOnlyHint"].isBool());
    EXPECT_FALSE(t[1]["annotations"]["readOnlyHint"].isTrue());
    EXPECT_FALSE(t[1]["annotations"]["untrustedContentHint"].isTrue());
    EXPECT_EQ(t[2]["name"].string(), "broken_thing");
    // The schema goes in as written.
    EXPECT_NE(raw_.find(R"("inputSchema":{"type":"object","required":["a"]})"), std::string::npos) << raw_;
}

TEST_F(McpSessionTest, ToolResultIsBothTextAndStructured) {
    JsonDocument doc = callTool(R"({"name":"read_thing","arguments":{"a":"x\u00e9"}})");
    const JsonValue result = doc.root()["result"];
    ASSERT_TRUE(result.isObject()) << raw_;
    EXPECT_FALSE(result["isError"].isTrue());
    EXPECT_TRUE(result["isError"].isBool());
    ASSERT_EQ(result["content"].size(), 1u);
    const JsonValue text = *result["content"].begin();
    EXPECT_EQ(text["type"].string(), "text");
    EXPECT_EQ(text["text"].string(), R"({"name":"Song","notes":[1,2]})");
    EXPECT_EQ(result["structuredContent"]["name"].string(), "Song");
    EXPECT_EQ(result["structuredContent"]["notes"].size(), 2u);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].name, "read_thing");
    EXPECT_FALSE(calls_[0].argumentsMissing);
    EXPECT_EQ(calls_[0].a, "x\xC3\xA9");

    callTool(R"({"name":"read_thing"})");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_TRUE(calls_[1].argumentsMissing);
}

TEST_F(McpSessionTest, FailingOrThrowingToolIsAnErrorResultNotAProtocolError) {
    struct Case {
        const char* tool;
        const char* message;
    } cases[] = {
        {"write_thing", "Track \"t9\" does not exist."},
        {"broken_thing", "disk on fire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        JsonDocument doc = callTool(std::string(R"({"name":")") + c.tool + R"(","arguments":{"a":"1"}})");
        EXPECT_TRUE(doc.root()["error"].missing()) << raw_;
        const JsonValue result = doc.root()["result"];
        EXPECT_TRUE(result["isError"].isTrue()) << raw_;
        EXPECT_TRUE(result["structuredContent"].missing()) << raw_;
        ASSERT_EQ(result["content"].size(), 1u);
        EXPECT_EQ((*result["content"].begin())["type"].string(), "text");
        EXPECT_EQ((*result["content"].begin())["text"].string(), c.message);
        expectPingAnswered();
    }
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(McpSessionTest, NotificationsAndResponsesGetNoReply) {
    const char* lines[] = {
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"x"}})",
        R"({"jsonrpc":"2.0","method":"no/such/thing"})",
        R"({"jsonrpc":"2.0","method":"ping","params":[1,2]})",
        // Not even a notification carries out a call.
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read_thing"}})",
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope","arguments":7}})",
        R"({"jsonrpc":"2.0","id":1,"result":{}})",
        R"({"jsonrpc":"2.0","id":"s","error":{"code":-1,"message":"no"}})",
        R"({"id":2,"result":null})",
    };
    for (const char* line : lines) EXPECT_FALSE(session_.handle(line).has_value()) << line;
    EXPECT_TRUE(calls_.empty());
    expectPingAnswered();
}

std::vector<std::string> readLines(McpLineReader& reader, std::string_view stream, std::size_t chunk) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        EXPECT_TRUE(reader.feed(stream.substr(at, chunk), [&](std::string_view l) { lines.emplace_back(l); }));
    }
    return lines;
}

TEST(McpLineReader, SplitsLinesWhereverTheChunksEnd) {
    const std::string stream = "{\"a\":1}\n\n{\"b\":2}\r\n\r\n\nx\ry\nz\r\r\n\xC3\xA9\n{\"c\"";
    const std::vector<std::string> expected = {"{\"a\":1}", "{\"b\":2}", "x\ry", "z\r", "\xC3\xA9"};
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        McpLineReader reader;
        EXPECT_EQ(readLines(reader, stream, chunk), expected);
        // The half line at the end waits for its newline, which never comes.
        EXPECT_EQ(reader.pending(), 4u);
        EXPECT_FALSE(reader.overflowed());
    }
}

TEST(McpLineReader, ALineOfExactlyTheLimitPassesOneByteMoreOverflows) {
    const std::size_t limit = MCP_MAX_MESSAGE_BYTES;
    const std::size_t chunk = 64 * 1024 + 3;
    struct Case {
        const char* what;
        std::string stream;
        bool ok;
    } cases[] = {
        {"LF", std::string(limit, 'a') + "\n", true},
        {"CRLF", std::string(limit, 'a') + "\r\n", true},
        {"one more", std::string(limit + 1, 'a') + "\n", false},
        {"one more before CRLF", std::string(limit + 1, 'a') + "\r\n", false},
        {"one more, no newline yet", std::string(limit + 1, 'a'), false},
        {"a CR one past the limit, then more", std::string(limit, 'a') + "\rb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        McpLineReader reader;
        std::vector<std::size_t> lengths;
        bool ok = true;
        std::size_t most = 0;
        for (std::size_t at = 0; at < c.stream.size() && ok; at += chunk) {
            ok = reader.feed(std::string_view(c.stream).substr(at, chunk),
                             [&](std::string_view l) { lengths.push_back(l.size()); });
            most = std::max(most, reader.pending());
        }
        EXPECT_LE(most, limit + 1);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reader.overflowed(), !c.ok);
        if (c.ok) {
            EXPECT_EQ(lengths, std::vector<std::size_t>{limit});
        } else {
            EXPECT_TRUE(lengths.empty());
            EXPECT_EQ(reader.pending(), 0u);
            // Once overflowed it stays so, and delivers nothing more.
            EXPECT_FALSE(reader.feed("{}\n", [&](std::string_view) { ADD_FAILURE() << "line after overflow"; }));
        }
    }
}

TEST(McpLineReader, LinesBeforeAnOverflowInTheSameChunkAreDelivered) {
    McpLineReader reader;
    std::vector<std::string> lines;
    const std::string stream = "one\ntwo\n" + std::string(MCP_MAX_MESSAGE_BYTES + 1, 'x') + "\nthree\n";
    EXPECT_FALSE(reader.feed(stream, [&](std::string_view l) { lines.emplace_back(l); }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(McpLineReader, ALimitSizedLineSplitInHalvesAndItsCrAlone) {
    McpLineReader reader;
    std::vector<std::size_t> lengths;
    auto onLine = [&](std::string_view l) { lengths.push_back(l.size()); };
    const std::string half(MCP_MAX_MESSAGE_BYTES / 2, 'a');
    EXPECT_TRUE(reader.feed(half, onLine));
    EXPECT_TRUE(reader.feed(half, onLine));
    EXPECT_TRUE(reader.feed("\r", onLine));
    EXPECT_EQ(reader.pending(), MCP_MAX_MESSAGE_BYTES + 1);
    EXPECT_TRUE(reader.feed("\nok\n", onLine));
    EXPECT_EQ(lengths, (std::vector<std::size_t>{MCP_MAX_MESSAGE_BYTES, 2}));
    EXPECT_EQ(reader.pending(), 0u);
}

}  // namespace
}  // namespace tembrel
