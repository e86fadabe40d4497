// The progress bar's line, and that it stays off what is not a terminal.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

// This folder's tests run the tool as a process and link none of it; the
// bar is small enough to build in here.
#include "tools/progress.cpp"
#include "tests/composer/samples/audio_files.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

TEST(ProgressLine, PercentageBarAndTimeLeft) {
    const struct {
        const char* label;
        double fraction, elapsed;
        const char* line;
    } rows[] = {
        {"", 0, 0, "[....................]   0%  --:-- left"},
        {"song.tbq", 0.5, 7, "song.tbq [##########..........]  50%  0:07 left"},
        {"", 0.25, 10, "[#####...............]  25%  0:30 left"},
        {"", 0.999, 60, "[###################.]  99%  0:00 left"},
        {"", 1, 60, "[####################] 100%  0:00 left"},
        {"", 0.01, 100, "[....................]   1%  2:45:00 left"},
        // Too early to tell: the first half second, or under one percent.
        {"", 0.5, 0.2, "[##########..........]  50%  --:-- left"},
        {"", 0.005, 30, "[....................]   0%  --:-- left"},
        // Whatever the caller passes stays inside the bar.
        {"", 1.7, 5, "[####################] 100%  0:00 left"},
        {"", -1, 5, "[....................]   0%  --:-- left"},
        {"", std::nan(""), 5, "[....................]   0%  --:-- left"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(cli::progressLine(row.label, row.fraction, row.elapsed), row.line)
            << row.fraction << " after " << row.elapsed << " s";
}

TEST(ProgressLine, ALongLabelKeepsItsEndAndTheLineFitsATerminal) {
    const std::string label = "/home/someone/music/projects/2026/the longest project name of all.tbq";
    const std::string line = cli::progressLine(label, 0.5, 3600);
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.rfind("...", 0), 0u) << line;
    EXPECT_NE(line.find("of all.tbq ["), std::string::npos) << line;
    EXPECT_NE(line.find("1:00:00 left"), std::string::npos) << line;
}

// The tool with its standard error on a terminal: the bar is drawn in place
// and erased at the end; --quiet draws nothing. (Off a terminal every other
// test sees it silent.)
class ProgressOnATerminal : public testing::CliTest {
protected:
    // What the tool wrote to its terminal; none when there is no terminal to be had.
    std::optional<std::string> stderrOf(const std::vector<std::string>& args) {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
        std::vector<char*> argv{const_cast<char*>(TEMBREL_CLI)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            ::dup2(slave, STDERR_FILENO);
            ::close(master);
            ::close(slave);
            ::execv(TEMBREL_CLI, argv.data());
            ::_exit(127);
        }
        ::close(slave);
        std::string seen;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the child's side is closed
            seen.append(buf, static_cast<std::size_t>(n));
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        return seen;
    }
};

TEST_F(ProgressOnATerminal, TheRenderDrawsAndErasesItsBar) {
    const std::vector<std::string> render = {"render", "--demo", "--source", "pattern", "--no-tail",
                                             "--out",  "a.flac"};
    const auto terminal = stderrOf(render);
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal here";
    const std::string& drawn = *terminal;
    EXPECT_EQ(drawn.rfind("\rdemo [", 0), 0u) << drawn;
    EXPECT_NE(drawn.find("%  "), std::string::npos) << drawn;
    EXPECT_TRUE(drawn.ends_with("\r\033[K")) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << "the bar stays on one line";

    auto quiet = render;
    quiet.push_back("--quiet");
    EXPECT_EQ(stderrOf(quiet), std::optional<std::string>(""));
}

// midi's slow part is decoding the project's samples: the bar follows it.
TEST_F(ProgressOnATerminal, MidiDrawsItsBarWhileTheSamplesDecode) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) testing::writeFile(path(name), testing::wavBytes(44100 * 20));
    ASSERT_EQ(run("pack --quiet --out kit.tbq a.wav b.wav c.wav").status, 0);
    const std::vector<std::string> midi = {"midi", "kit.tbq", "--out", "kit.mid"};
    const auto terminal = stderrOf(midi);
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(terminal->rfind("\rkit.tbq [", 0), 0u) << *terminal;
    EXPECT_TRUE(terminal->ends_with("\r\033[K")) << *terminal;

    auto quiet = midi;
    quiet.push_back("--quiet");
    EXPECT_EQ(stderrOf(quiet), std::optional<std::string>(""));
}

}  // namespace
}  // namespace tembrel
