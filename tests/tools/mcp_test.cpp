// The agent tools without a window: `tembrel-cli mcp` on a project file, and
// the bridge an agent launches when no composer is running or one is still
// starting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "cli_support.h"
#include "composer/format/json.h"
#include "composer/format/project_file.h"
#include "composer/mcp/agent_socket.h"
#include "tests/composer/samples/audio_files.h"

namespace tembrel::testing {
namespace {

namespace fs = std::filesystem;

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
        serveLater("in.txt", messages);
        return run("mcp song.tbq <in.txt");
    }
    void serveLater(const std::string& file, const std::vector<std::string>& messages) {
        std::string in =
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n";
        for (const auto& m : messages) in += m + "\n";
        write(file, in);
    }
    std::string write(int id, const std::string& notes) { return writeTo(id, piano_, notes); }
    std::string writeTo(int id, const std::string& track, const std::string& notes) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"replace_pattern_notes","arguments":{"patternId":")" + pattern_ +
               R"(","trackId":")" + track + R"(","notes":)" + notes + "}}}";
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
    // The read after them sees the file as written, and no temporary file
    // stays: only the writers' lock beside the file.
    const JsonDocument seen = parseJson(std::string(text(r.at(3))));
    EXPECT_EQ((*seen.root()["patterns"].begin())["notes"][piano_].size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name == "song.tbq" || name == ".song.tbq.lock" || entry.path().extension() == ".txt") << name;
    }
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

// Four sessions on one file, each writing its own track: every write is
// acknowledged, and each track ends with its session's last write, none
// lost to a save made from a copy read before another session's write.
TEST_F(Mcp, ConcurrentWritersOnOneFileLoseNoAcknowledgedWrite) {
    constexpr int WRITERS = 4, WRITES = 30;
    const Project demo = readProjectFile(path("song.tbq")).project;
    auto noteAt = [](int k) {
        return R"([{"step":)" + std::to_string(k % 32) + R"(,"pitch":)" + std::to_string(40 + k) +
               R"(,"length":1,"velocity":0.5}])";
    };
    std::string script = "cd '" + dir_.string() + "' && for i in";
    for (int w = 0; w < WRITERS; ++w) {
        std::vector<std::string> writes;
        for (int k = 0; k < WRITES; ++k) writes.push_back(writeTo(k + 1, demo.tracks[w].id, noteAt(k)));
        serveLater("in" + std::to_string(w) + ".txt", writes);
        script += " " + std::to_string(w);
    }
    script += std::string("; do '") + TEMBREL_CLI + "' mcp song.tbq <in$i.txt >out$i.txt 2>err$i.txt & done; wait";
    ASSERT_EQ(std::system(script.c_str()), 0);

    const Project p = readProjectFile(path("song.tbq")).project;
    for (int w = 0; w < WRITERS; ++w) {
        SCOPED_TRACE("writer " + std::to_string(w));
        const std::string err = CliTest::read(path("err" + std::to_string(w) + ".txt"));
        EXPECT_EQ(err, "");
        const auto r = replies(CliTest::read(path("out" + std::to_string(w) + ".txt")));
        ASSERT_EQ(r.size(), WRITES + 1u);
        for (int k = 1; k <= WRITES; ++k) EXPECT_FALSE(r.at(k).root()["result"]["isError"].isTrue()) << text(r.at(k));
        const std::vector<Note>& notes = *p.patterns[0].find(demo.tracks[w].id);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].pitch, 40 + WRITES - 1);
    }
    EXPECT_EQ(fs::status(path(".song.tbq.lock")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A writer that holds the file past the wait: the write fails with its
// reason and leaves the file alone; a read does not wait.
TEST_F(Mcp, AWriteThatCannotHaveTheFileInTimeFailsAndReadsGoOn) {
    const std::string before = CliTest::read(path("song.tbq"));
    const int held = ::open(path(".song.tbq.lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    serveLater("in.txt", {write(1, R"([{"step":3,"pitch":64,"length":1,"velocity":0.5}])"), read(2)});
    const Outcome o = run("mcp --wait 0.2 song.tbq <in.txt");
    ::close(held);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto r = replies(o.out);
    ASSERT_EQ(r.size(), 3u) << o.out;
    EXPECT_TRUE(r.at(1).root()["result"]["isError"].isTrue());
    EXPECT_EQ(text(r.at(1)), "song.tbq is being saved by another program. This change was not saved; try again.");
    EXPECT_FALSE(r.at(2).root()["result"]["isError"].isTrue());
    EXPECT_EQ(CliTest::read(path("song.tbq")), before);
}

// import, pack and demo replacing a file while an `mcp` is halfway through
// its own write of it (its lock held): that write's rename would put the
// older copy back over what they reported written. They wait their turn.
TEST_F(Mcp, ImportPackOrDemoReplacingAFileWereWrittenOverByAnMcpWriteInProgress) {
    ASSERT_EQ(run("midi song.tbq --out song.mid").status, 0);
    writeFile(path("hit.wav"), wavBytes(4410));
    for (const std::string args :
         {"import song.mid --out song.tbq", "pack --quiet --out song.tbq hit.wav", "demo --out song.tbq"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(run("demo --out song.tbq").status, 0);
        const std::string before = CliTest::read(path("song.tbq"));
        // Not inherited: the command would hold the very lock it waits for.
        const int held = ::open(path(".song.tbq.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        fs::remove(path("pid.txt"));
        std::thread command([&] {
            const std::string script = "cd '" + dir_.string() + "' && { '" + TEMBREL_CLI + "' " + args +
                                       " >out.txt 2>err.txt & echo $! >pid.txt; wait $!; echo $? >status.txt; }";
            std::system(script.c_str());
        });
        // Until the command waits on the lock, or has ended without it.
        const fs::path lock = fs::canonical(path(".song.tbq.lock"));
        auto waitsOnLock = [&](const std::string& pid) {
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd", ec))
                if (fs::read_symlink(fd.path(), ec) == lock) return true;
            return false;
        };
        bool waiting = false, ended = false;
        for (int i = 0; i < 1000 && !waiting && !ended; ++i) {
            const std::string pid = CliTest::read(path("pid.txt"));
            if (!pid.empty() && pid.back() == '\n') {
                waiting = waitsOnLock(pid.substr(0, pid.size() - 1));
                ended = fs::exists(path("status.txt"));
            }
            if (!waiting && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(waiting) << "it did not wait for the writer that holds the file";
        EXPECT_TRUE(CliTest::read(path("song.tbq")) == before) << "replaced under a writer that holds it";
        ::close(held);
        command.join();
        EXPECT_EQ(CliTest::read(path("status.txt")), "0\n") << CliTest::read(path("err.txt"));
        EXPECT_FALSE(CliTest::read(path("song.tbq")) == before) << "not written once the writer was done";
        fs::remove(path("status.txt"));
    }
}

TEST_F(Mcp, AFileThatCannotBeOpenedFailsBeforeServing) {
    write("broken.tbq", "{not json");
    write("in.txt", "");
    const Outcome o = run("mcp broken.tbq <in.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(run("mcp").status, 2);
    EXPECT_EQ(run("mcp --wait soon song.tbq").status, 2);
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

// A composer restoring its stored project has its socket for later starts
// but not yet the agents' one. The bridge told the agent that none runs;
// it waits for that socket instead.
TEST_F(Mcp, TheBridgeSaidNoComposerRunsWhileOneWasStillRestoring) {
    const fs::path folder = path("runtime") / "tembrel";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    auto listenAt = [](const fs::path& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    };
    // This process stands for the composer: it is alive, and its socket for
    // later starts is there.
    const int instance = listenAt(folder / instanceSocketName(::getpid()));
    write("in.txt", R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{}})"
                    "\n");
    std::thread bridge([&] {
        const std::string cmd = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" + path("runtime").string() + "' '" +
                                TEMBREL_MCP + "' <in.txt >out.txt 2>err.txt";
        std::system(cmd.c_str());
    });
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = CliTest::read(path("err.txt")).find("waiting for it") != std::string::npos;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << CliTest::read(path("err.txt"));
    // Start-up done: the agents' socket opens and answers.
    const int agents = listenAt(folder / agentSocketName(::getpid()));
    pollfd ready{agents, POLLIN, 0};
    if (waiting && ::poll(&ready, 1, 10000) == 1) {
        const int client = ::accept(agents, nullptr, nullptr);
        std::string got;
        char buffer[512];
        for (ssize_t n; got.find('\n') == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(got, R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{}})"
                       "\n");
        const std::string reply = R"({"jsonrpc":"2.0","id":"a","result":{}})"
                                  "\n";
        EXPECT_EQ(::write(client, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ::close(client);
    }
    bridge.join();
    ::close(agents);
    ::close(instance);
    EXPECT_EQ(CliTest::read(path("out.txt")), R"({"jsonrpc":"2.0","id":"a","result":{}})"
                                               "\n");
}

}  // namespace
}  // namespace tembrel::testing
