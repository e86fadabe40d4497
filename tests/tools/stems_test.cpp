// tembrel-cli render --stems run as a process: the files, their sum, the
// refusals, and what a failure or a signal leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "audio/decode/decode.h"
#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "tests/music/limits_project.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// Pattern B of the demo, twice, no tail: 9.6 s, 423,360 frames.
const std::string PATTERN_B = "--source pattern --pattern 2 --repeat 2 --no-tail ";
constexpr std::size_t STEM_BYTES = 44 + 423360 * 4;

class RenderStems : public testing::CliTest {
protected:
    testing::Outcome render(const std::string& args, const std::string& shell = "") const {
        return run("render " + args, "LANG=C", shell);
    }
    std::vector<std::string> namesIn(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void writeProject(const std::string& name, const Project& p) const { write(name, writeProjectJson(p)); }
};

std::vector<std::int16_t> wavSamples(const std::string& wav) {
    std::vector<std::int16_t> s((wav.size() - 44) / 2);
    std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
    return s;
}

const std::vector<std::string> DEMO_STEMS = {
    "Midnight sketches - 01 Kick 808", "Midnight sketches - 02 Snare",  "Midnight sketches - 03 Closed hat",
    "Midnight sketches - 04 Studio piano", "Midnight sketches - 05 Violin", "Midnight sketches - 06 Sub bass",
    "Midnight sketches - Reverb"};

// The demo's stems, named by the project, the tracks' numbers and names,
// summed sample by sample, are the demo's render within one step; as FLAC
// they hold the very samples of the WAV stems.
TEST_F(RenderStems, AddUpToTheRender) {
    ASSERT_EQ(render("--demo " + PATTERN_B + "--out full.wav").status, 0);
    const auto full = wavSamples(read(dir_ / "full.wav"));
    fs::create_directory(dir_ / "wav");
    fs::create_directory(dir_ / "flac");
    const auto r = render("--demo " + PATTERN_B + "--stems wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("7 stems, 423360 frames each, " + std::to_string(7 * STEM_BYTES) + " bytes, 9.600 s, ", 0),
              0u)
        << r.out;
    std::vector<std::string> wavs;
    for (const auto& n : DEMO_STEMS) wavs.push_back(n + ".wav");
    ASSERT_EQ(namesIn("wav"), wavs);
    std::vector<int> sums(full.size(), 0);
    for (const auto& name : wavs) {
        const auto stem = wavSamples(read(dir_ / "wav" / name));
        ASSERT_EQ(stem.size(), full.size()) << name;
        for (std::size_t i = 0; i < stem.size(); ++i) sums[i] += stem[i];
    }
    int worst = 0;
    for (std::size_t i = 0; i < full.size(); ++i) worst = std::max(worst, std::abs(sums[i] - full[i]));
    EXPECT_LE(worst, 1);

    ASSERT_EQ(render("--demo " + PATTERN_B + "--stems flac --format flac --quiet").status, 0);
    for (const auto& n : DEMO_STEMS) {
        SCOPED_TRACE(n);
        const std::string bytes = read(dir_ / "flac" / (n + ".flac"));
        const auto decoded =
            audio::decodeAudio(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 44100);
        const auto wav = wavSamples(read(dir_ / "wav" / (n + ".wav")));
        ASSERT_EQ(decoded.frames() * 2, wav.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < wav.size(); ++i)
            differ += static_cast<int>(std::lround(decoded.channels[i % 2][i / 2] * 32768.0)) != wav[i];
        EXPECT_EQ(differ, 0u);
    }
}

// What cannot be written fails before anything is, in the person's
// language, and leaves the folder as it was.
TEST_F(RenderStems, Refusals) {
    write("afile", "not a folder");
    fs::create_directory(dir_ / "out");
    write("out/keep.txt", "mine");
    Project silent = makeProject(true);
    for (auto& t : silent.tracks) t.mute = true;
    silent.tracks[1].solo = true;  // a muted solo is silent too
    writeProject("silent.tbq", silent);
    writeProject("p.tbq", makeProject(true));
    const std::string project = read(dir_ / "p.tbq");
    const struct {
        const char* args;
        int status;
        const char* err;  // the start of standard error
        const char* env;
    } rows[] = {
        {"--demo --stems missing", 1, "The folder missing does not exist.\n", ""},
        {"--demo --stems afile", 1, "afile is not a folder; --stems needs one.\n", ""},
        {"--demo --stems afile --lang id", 1, "afile bukan folder; --stems memerlukan folder.\n", ""},
        {"silent.tbq --stems out", 1, "No track is audible with this mute and solo, so there are no stems.\n", ""},
        {"silent.tbq --stems out", 1, "Tidak ada track yang terdengar dengan mute dan solo ini, jadi tidak ada stem.\n",
         "LANGUAGE=id"},
        // A stem's name that leads to the project being read.
        {"p.tbq --stems out", 1, "out/Midnight sketches - Reverb.wav: the same file as the input p.tbq", ""},
        {"--demo --stems out --out a.wav", 2, "tembrel-cli render: give one of --out FILE, --out-dir DIR and --stems DIR\n",
         ""},
        {"--demo --stems", 2, "tembrel-cli render: --stems needs a value\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const bool linked = std::strstr(row.err, "same file") != nullptr;
        if (linked) fs::create_hard_link(dir_ / "p.tbq", dir_ / "out/Midnight sketches - Reverb.wav");
        const auto r = run("render " + std::string(row.args), *row.env ? row.env : "LANG=C");
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
        if (linked) fs::remove(dir_ / "out/Midnight sketches - Reverb.wav");
        EXPECT_EQ(namesIn("out"), std::vector<std::string>{"keep.txt"});
        EXPECT_FALSE(leftTemporaryFiles());
    }
    EXPECT_EQ(read(dir_ / "p.tbq"), project);
}

// Stems already in the folder are replaced each whole, and only once every
// stem is written: a disk that fills up halfway leaves every old file as it
// was and nothing beside them; a reader of an old file keeps reading it.
TEST_F(RenderStems, OldStemsAreReplacedOnlyOnceAllAreWritten) {
    fs::create_directory(dir_ / "out");
    write("out/" + DEMO_STEMS[0] + ".wav", "old kick");
    write("out/" + DEMO_STEMS[6] + ".wav", "old reverb");
    write("out/notes.txt", "mine");
    // 1000 blocks: every stem's first batch fits, its second does not.
    const auto full = render("--demo " + PATTERN_B + "--stems out", "ulimit -f 1000 && trap '' XFSZ");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Could not write the stems to out: out/" + DEMO_STEMS[0] +
                            ".wav: File too large. No file was replaced.\n");
    EXPECT_EQ(read(dir_ / "out" / (DEMO_STEMS[0] + ".wav")), "old kick");
    EXPECT_EQ(read(dir_ / "out" / (DEMO_STEMS[6] + ".wav")), "old reverb");
    EXPECT_EQ(namesIn("out").size(), 3u);
    EXPECT_FALSE(leftTemporaryFiles());

    const int reader = ::open((dir_ / "out" / (DEMO_STEMS[0] + ".wav")).c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const auto r = render("--demo " + PATTERN_B + "--stems out");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& n : DEMO_STEMS) EXPECT_EQ(fs::file_size(dir_ / "out" / (n + ".wav")), STEM_BYTES) << n;
    EXPECT_EQ(read(dir_ / "out/notes.txt"), "mine");
    char seen[16] = {};
    EXPECT_EQ(::pread(reader, seen, sizeof seen, 0), 8);
    EXPECT_STREQ(seen, "old kick");
    ::close(reader);
}

// SIGTERM while the stems of sixteen tracks are being written, seventeen
// temporary files at once: the process ends by it, and none of them stays.
TEST_F(RenderStems, ASignalLeavesNoneOfTheirTemporaries) {
    writeProject("limits.tbq", music::test::limitsProject());
    fs::create_directory(dir_ / "out");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir_ / "out").c_str(), IN_CREATE), 0);
    const pid_t child = start({"render", "limits.tbq", "--repeat", "16", "--quiet", "--stems", "out"});
    ASSERT_GE(child, 0);
    // The signal goes once all seventeen are there, unless the process ended first.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(ended, 0);
    int created = 0;
    alignas(inotify_event) char events[8192];
    pollfd ready[] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
    while (created < 17 && ::poll(ready, 2, 120'000) > 0 && !(ready[1].revents & POLLIN)) {
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && std::string(e->name).starts_with(".tembrel-")) ++created;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(watch);
    ::close(ended);
    EXPECT_EQ(created, 17);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(leftTemporaryFiles());
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

}  // namespace
}  // namespace tembrel
