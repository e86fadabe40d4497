// The agent tools without a window: `tembrel-cli mcp` on a project file, and
// the bridge an agent launches when no composer is running.

#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"
#include "composer/format/json.h"
#include "composer/format/project_file.h"

namespace tembrel::testing {
namespace {

class Mcp : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(run("demo --out song.tbq").status, 0);
        const Project demo = readProjectFile(path("song.tbq")).project;
        pattern_ = demo.patterns[0].id;
        piano_ = demo.tracks[3].id;
    }
    // The session's input, one message a line, after the handshake.
    Outcome serve(const std::vector<std::string>& messages) {
        std::string in =
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n";
        for (const auto& m : messages) in += m + "\n";
        write("in.txt", in);
        return run("mcp song.tbq <in.txt");
    }
    std::string write(int id, const std::string& notes) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"replace_pattern_notes","arguments":{"patternId":")" + pattern_ +
               R"(","trackId":")" + piano_ + R"(","notes":)" + notes + "}}}";
    }
    static std::string read(int id) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"read_music_project","arguments":{}}})";
    }
    std::vector<Note> pianoNotes() {
        const Project p = readProjectFile(path("song.tbq")).project;
        return *p.patterns[0].find(piano_);
    }
    using CliTest::write;
    std::string pattern_, piano_;
};

// The text a tool's result carries.
std::string_view text(const JsonDocument& reply) { return (*reply.root()["result"]["content"].begin())["text"].string(); }

// The reply lines, by id.
std::map<int, JsonDocument> replies(const std::string& out) {
    std::map<int, JsonDocument> byId;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = std::min(out.find('\n', at), out.size());
        JsonDocument doc = parseJson(out.substr(at, nl - at));
        const int id = static_cast<int>(doc.root()["id"].number());
        byId.emplace(id, std::move(doc));
        at = nl + 1;
    }
    return byId;
}

TEST_F(Mcp, AWriteIsSavedToTheFileAtOnceAndAFailedOneLeavesItAsItWas) {
    const Outcome o = serve({write(1, R"([{"step":30,"pitch":64,"length":8,"velocity":0.5}])"),
                             write(2, R"([{"step":40,"pitch":64,"length":1,"velocity":0.5}])"), read(3)});
    ASSERT_EQ(o.status, 0) << o.err;
    auto r = replies(o.out);
    ASSERT_EQ(r.size(), 4u) << o.out;
    EXPECT_FALSE(r.at(1).root()["result"]["isError"].isTrue());
    EXPECT_EQ(r.at(1).root()["result"]["structuredContent"]["noteCount"].number(), 1);
    EXPECT_TRUE(r.at(2).root()["result"]["isError"].isTrue());
    EXPECT_EQ(text(r.at(2)), "Invalid note data.");

    const std::vector<Note> notes = pianoNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].step, 30);
    EXPECT_EQ(notes[0].length, 2) << "cut at the pattern's end";
    // The read after them sees the file as written, and no temporary file stays.
    const JsonDocument seen = parseJson(std::string(text(r.at(3))));
    EXPECT_EQ((*seen.root()["patterns"].begin())["notes"][piano_].size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().extension(), entry.path().filename() == "song.tbq" ? ".tbq" : ".txt")
            << entry.path();
    EXPECT_EQ(run("validate song.tbq").status, 0);
}

TEST_F(Mcp, AReadSeesTheFileAsAnotherProgramLeftItMeanwhile) {
    // The same song with the piano part emptied, made by a first session.
    std::filesystem::copy_file(path("song.tbq"), path("original.tbq"));
    ASSERT_EQ(serve({write(1, "[]")}).status, 0);
    std::filesystem::rename(path("song.tbq"), path("emptied.tbq"));
    std::filesystem::rename(path("original.tbq"), path("song.tbq"));
    const std::size_t before = pianoNotes().size();
    ASSERT_GT(before, 0u);
    // A read, then the file replaced under the running session, then a read.
    write("first.txt", std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})") +
                           "\n" + read(1) + "\n");
    write("second.txt", read(2) + "\n");
    const std::string cmd = "cd '" + dir_.string() +
                            "' && (cat first.txt; sleep 1; cp emptied.tbq song.tbq; cat second.txt) | '" + TEMBREL_CLI +
                            "' mcp song.tbq >out.txt 2>err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << CliTest::read(path("err.txt"));
    const auto r = replies(CliTest::read(path("out.txt")));
    auto pianoIn = [&](int id) {
        const JsonDocument seen = parseJson(std::string(text(r.at(id))));
        return (*seen.root()["patterns"].begin())["notes"][piano_].size();
    };
    EXPECT_EQ(pianoIn(1), before);
    EXPECT_EQ(pianoIn(2), 0u);
}

TEST_F(Mcp, AFileThatCannotBeOpenedFailsBeforeServing) {
    write("broken.tbq", "{not json");
    write("in.txt", "");
    const Outcome o = run("mcp broken.tbq <in.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(run("mcp").status, 2);
}

TEST_F(Mcp, TheBridgeWithNoComposerRunningSaysSoAndEnds) {
    write("in.txt", R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{}})"
                    "\n");
    std::filesystem::create_directories(path("runtime"));
    const std::string cmd = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" + path("runtime").string() + "' '" +
                            TEMBREL_MCP + "' <in.txt >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const JsonDocument reply = parseJson(CliTest::read(path("out.txt")));
    EXPECT_EQ(reply.root()["id"].string(), "a");
    EXPECT_EQ(reply.root()["error"]["message"].string(), "Tembrel is not running. Start it first.");
}

}  // namespace
}  // namespace tembrel::testing
