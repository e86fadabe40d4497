// tembrel-cli render run as a process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "audio/decode/decode.h"
#include "audio/ffmpeg_sonames.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

class Render : public testing::CliTest {
protected:
    testing::Outcome render(const std::string& args, const std::string& shell = "") const {
        return run("render " + args, "LANG=C", shell);
    }
};

constexpr std::size_t PATTERN_B_BYTES = 1693484;  // pattern B of the demo, twice, no tail
const std::string PATTERN_B = "--demo --source pattern --pattern 2 --repeat 2 --no-tail ";

TEST_F(Render, TheDemoSongAsTheExportRendersIt) {
    const auto r = render("--demo --repeat 4 --out demo.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("3497130 frames, 13988564 bytes, 79.300 s, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("x real time\n"), std::string::npos);
    const std::string wav = read(dir_ / "demo.wav");
    ASSERT_EQ(wav.size(), 13988564u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(36, 4), "data");
}

TEST_F(Render, APatternIntoAFolderUnderTheProjectsFileName) {
    // Pattern B (the second), twice, no tail: 9.6 s.
    const auto r = render("--demo --source pattern --pattern 2 --repeat 2 --no-tail --out-dir .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("423360 frames, 1693484 bytes, 9.600 s, ", 0), 0u) << r.out;
    EXPECT_EQ(fs::file_size(dir_ / "Midnight sketches.wav"), 1693484u);
}

TEST_F(Render, BadArgumentsAndMissingFiles) {
    struct Case {
        const char* args;
        int status;
    };
    for (const Case c : {Case{"--demo", 2},                                // no output
                         Case{"--demo --out a.wav --out-dir .", 2},        // two outputs
                         Case{"x.tbq --demo --out a.wav", 2},              // two projects
                         Case{"--demo --source album --out a.wav", 2},     // no such source
                         Case{"--demo --pattern 1 --out a.wav", 2},        // pattern without its source
                         Case{"--demo --source pattern --pattern 9 --out a.wav", 2},
                         Case{"--demo --lang fr --out a.wav", 2},
                         Case{"--demo --out a.wav.aiff", 2},            // no format of that name
                         Case{"--demo --out a.wav --format aiff", 2},
                         Case{"--demo --out a.wav --threads 0", 2},
                         Case{"--demo --out a.wav --threads two", 2},
                         Case{"x.tbq y.tbq --out a.wav", 2},            // one --out, several projects
                         Case{"missing.tbq --out a.wav", 1}}) {
        const auto r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "a.wav")) << c.args;
    }
}

TEST_F(Render, TheThreadCountChangesNoByte) {
    ASSERT_EQ(render(PATTERN_B + "--threads 1 --out one.wav").status, 0);
    ASSERT_EQ(render(PATTERN_B + "--threads 4 --out four.wav").status, 0);
    EXPECT_EQ(fs::file_size(dir_ / "one.wav"), PATTERN_B_BYTES);
    EXPECT_TRUE(read(dir_ / "one.wav") == read(dir_ / "four.wav"));
}

// The WAV replaces the file only once it is whole: a reader of the old file
// keeps reading it, a link stays a link, and a disk that fills up leaves the
// old file as it was.
TEST_F(Render, TheOldFileIsReplacedWholeNeverWrittenInPlace) {
    write("old.wav", "the old render");
    const int reader = ::open(path("old.wav").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    fs::create_symlink("old.wav", dir_ / "link.wav");
    const auto r = render(PATTERN_B + "--out link.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    EXPECT_EQ(fs::file_size(dir_ / "old.wav"), PATTERN_B_BYTES);
    char seen[32] = {};
    EXPECT_EQ(::pread(reader, seen, sizeof seen, 0), 14);
    EXPECT_STREQ(seen, "the old render");
    ::close(reader);

    // 1000 blocks is far less than the render.
    write("old.wav", "the old render");
    const auto full = render(PATTERN_B + "--out old.wav", "ulimit -f 1000 && trap '' XFSZ");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "old.wav: File too large\n");
    EXPECT_EQ(read(dir_ / "old.wav"), "the old render");
    EXPECT_FALSE(leftTemporaryFiles());
}

// SIGTERM or SIGINT while the output is being written: the process ends by
// that signal, with the old file (if any) as it was and nothing beside it.
TEST_F(Render, ASignalDuringTheWriteLeavesTheOldFileAndNoTemporary) {
    const struct {
        int signal;
        bool oldFile;
    } rows[] = {{SIGTERM, true}, {SIGINT, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
        if (row.oldFile) write("song.wav", "the old render");
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
        const pid_t child = start({"render", "--demo", "--repeat", "16", "--quiet", "--out", "song.wav"});
        ASSERT_GE(child, 0);
        // The signal goes as soon as the temporary file is there, unless
        // the process ended first.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(ended, 0);
        bool created = false;
        alignas(inotify_event) char events[4096];
        pollfd ready[] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
        while (!created && ::poll(ready, 2, 120'000) > 0 && !(ready[1].revents & POLLIN)) {
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && std::string(e->name).starts_with(".tembrel-")) created = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::kill(child, row.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(watch);
        ::close(ended);
        EXPECT_TRUE(created);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        EXPECT_FALSE(leftTemporaryFiles());
        if (row.oldFile) {
            EXPECT_EQ(read(dir_ / "song.wav"), "the old render");
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "song.wav"));
        }
        fs::remove(dir_ / "song.wav");
    }
}

TEST_F(Render, DestinationsThatAreNoFileAreRefusedByName) {
    fs::create_directory(dir_ / "folder.wav");
    const struct {
        const char* out;
        const char* err;
    } rows[] = {
        {"folder.wav", "folder.wav: Is a directory\n"},
        {"/dev/null", "/dev/null: not a regular file (a character device)\n"},
        {"no/such/folder.wav", "no/such/folder.wav: No such file or directory\n"},
    };
    for (const auto& row : rows) {
        const auto r = render(PATTERN_B + "--out " + row.out);
        EXPECT_EQ(r.status, 1) << row.out;
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.wav"));
    EXPECT_FALSE(leftTemporaryFiles());
}

// "-" is standard output, for pipelines; the summary line moves to stderr.
// After "--" a name that starts with a dash is the project's.
TEST_F(Render, StandardOutputAndFilesNamedLikeOptions) {
    ASSERT_EQ(render(PATTERN_B + "--out b.wav").status, 0);
    const std::string wavHeader = read(dir_ / "b.wav").substr(0, 44);
    const auto piped = render(PATTERN_B + "--out -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(piped.out.size(), PATTERN_B_BYTES);
    EXPECT_EQ(piped.err.rfind("423360 frames, ", 0), 0u) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 44), wavHeader);

    ASSERT_EQ(run("demo --out ./-song.tbq").status, 0);
    const auto dashed = render("--source pattern --pattern 2 --repeat 2 --no-tail --out dashed.wav -- -song.tbq");
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(read(dir_ / "dashed.wav").substr(0, 44), wavHeader);
    EXPECT_EQ(render("--out x.wav -song.tbq").status, 2) << "an option it does not know";
}

TEST_F(Render, AnUnknownExtensionNamesTheFormats) {
    const auto r = render("--demo --out song.aiff");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tembrel-cli render: song.aiff: name a format with .wav, .flac, .ogg or .mp3, or give "
                          "--format wav|flac|ogg|mp3\n",
                          0),
              0u)
        << r.err;
}

double rmsDb(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return 10 * std::log10(sum / double(s.size()));
}

// Every format is the WAV's render: the same level, the same length give or
// take the codec's frame, FLAC the very samples. --format wins over the name.
TEST_F(Render, EachFormatHoldsTheWavsRender) {
    ASSERT_EQ(render(PATTERN_B + "--out b.wav").status, 0);
    const auto wavBytes = read(dir_ / "b.wav");
    const auto asBytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const audio::DecodedAudio wav = audio::decodeAudio(asBytes(wavBytes), 44100);
    ASSERT_EQ(wav.frames(), 423360u);
    const struct {
        const char* args;
        const char* file;
        const char* magic;
        std::size_t codecFrame;
    } rows[] = {
        {"--out b.flac", "b.flac", "fLaC", 0},
        {"--out b.ogg", "b.ogg", "OggS", 2048},
        {"--out b.MP3", "b.MP3", "ID3", 1152},
        {"--out c.mp3 --format flac", "c.mp3", "fLaC", 0},
        {"--out-dir . --format mp3", "Midnight sketches.mp3", "ID3", 1152},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const auto r = render(PATTERN_B + row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = read(dir_ / row.file);
        EXPECT_EQ(r.out.rfind("423360 frames, " + std::to_string(bytes.size()) + " bytes, 9.600 s, ", 0), 0u) << r.out;
        EXPECT_EQ(bytes.rfind(row.magic, 0), 0u);
        const audio::DecodedAudio decoded = audio::decodeAudio(asBytes(bytes), 44100);
        ASSERT_EQ(decoded.channels.size(), 2u);
        EXPECT_LE(std::max(decoded.frames(), wav.frames()) - std::min(decoded.frames(), wav.frames()), row.codecFrame)
            << decoded.frames();
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(rmsDb(decoded.channels[c]), rmsDb(wav.channels[c]), 0.1) << "channel " << c;
            if (row.codecFrame == 0) {
                EXPECT_EQ(decoded.channels[c], wav.channels[c]) << "channel " << c;
            }
        }
    }
}

// Several projects in one run: each reported on its own line after its
// name; one that fails does so alone, and the run then exits 1. A second
// project of the same name would overwrite the first one's file, so it fails.
TEST_F(Render, ManyProjectsOneAfterAnother) {
    ASSERT_EQ(run("demo --out a.tbq").status, 0);
    std::string other = read(dir_ / "a.tbq");
    const auto name = other.find("Midnight sketches");
    ASSERT_NE(name, std::string::npos);
    write("b.tbq", other.replace(name, 17, "Other"));
    write("bad.tbq", "{");
    fs::create_directory(dir_ / "out");

    const auto r = render("a.tbq bad.tbq b.tbq a.tbq --out-dir out --format flac --source pattern --pattern 2 "
                          "--repeat 2 --no-tail");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("a.tbq: 423360 frames, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nb.tbq: 423360 frames, "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.err.rfind("bad.tbq: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\na.tbq: out/Midnight sketches.flac: written already by this run\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "one line each and no progress bar:\n" << r.err;
    EXPECT_EQ(read(dir_ / "out/Midnight sketches.flac"), read(dir_ / "out/Other.flac"));
}

// FFmpeg loads only when a sample needs it decoded or a compressed format
// encoded. With its libraries broken (a file that is no library under each
// soname, found first through LD_LIBRARY_PATH), a project without samples
// or with a plain WAV at the render's rate still renders to WAV, and what
// does need FFmpeg says that decoding or encoding is unavailable and why,
// rather than calling the audio corrupt.
TEST_F(Render, BrokenFfmpegFailsOnlyWhatNeedsIt) {
    // 48 kHz needs FFmpeg's resampler; 44.1 kHz PCM is read without it.
    testing::writeFile(path("hit.wav"), testing::wavBytes(4800, 48000));
    testing::writeFile(path("plain.wav"), testing::wavBytes(4410, 44100, 2));
    for (const char* args : {"pack --drum --out sample.tbq hit.wav", "pack --drum --out plain.tbq plain.wav"}) {
        const auto packed = run(args);
        ASSERT_EQ(packed.status, 0) << packed.err;
    }
    fs::create_directory(dir_ / "broken");
    for (const auto& library : audio::ffmpeg::LIBRARIES) write(std::string("broken/") + library.soname, "no library");
    const std::string broken = "LANG=C LD_LIBRARY_PATH='" + (dir_ / "broken").string() + "'";
    const struct {
        const char* args;
        int status;
        const char* says;
    } rows[] = {
        {"--demo --source pattern --no-tail --out a.wav", 0, ""},
        {"--demo --source pattern --no-tail --out a.flac", 1, "audio encoding is unavailable: "},
        {"sample.tbq --out s.wav", 1, "Audio decoding is unavailable: "},
        {"plain.tbq --out p.wav", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const auto r = run(std::string("render ") + row.args, broken);
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.status == 0) continue;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(audio::ffmpeg::LIBRARIES[0].soname), std::string::npos) << "names the library: " << r.err;
    }
    EXPECT_EQ(fs::file_size(dir_ / "a.wav"), 211680u * 4 + 44) << "pattern A, 4.8 s, whole";
}

// FFTW's plans come from the wisdom a first render leaves in the cache
// folder, and are the very plans a fresh search makes: the same bytes with
// no cache, with it, and with a cache that is damaged or another machine's
// (each ignored, then written anew).
TEST_F(Render, CachedFftPlansRenderTheSameBytes) {
    const std::string env = "LANG=C XDG_CACHE_HOME='" + (dir_ / "cache").string() + "'";
    const std::string args = "render --demo --source pattern --out ";
    ASSERT_EQ(run(args + "fresh.wav", env).status, 0);
    std::vector<fs::path> files;
    if (fs::exists(dir_ / "cache/tembrel"))
        for (const auto& e : fs::directory_iterator(dir_ / "cache/tembrel")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << "one wisdom file";
    const fs::path wisdom = files.front();
    const std::string written = read(wisdom);
    const std::string keyLine = written.substr(0, written.find('\n') + 1);
    ASSERT_TRUE(keyLine.starts_with("fftw ")) << written;

    const struct {
        const char* cache;
        std::string contents;
    } rows[] = {
        {"its own", written},
        {"damaged", keyLine + "(fftw-3.3.10 fftwf_wisdom #x0 garbage"},
        {"another machine's", "fftw another build cpu sse2\n" + written.substr(keyLine.size())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cache);
        write(wisdom.lexically_relative(dir_).string(), row.contents);
        ASSERT_EQ(run(args + "cached.wav", env).status, 0);
        EXPECT_EQ(read(dir_ / "cached.wav"), read(dir_ / "fresh.wav"));
        EXPECT_EQ(read(wisdom), written);
    }
}

TEST_F(Render, TheVersion) {
    const auto r = run("--version");
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.out.starts_with("tembrel-cli ") && r.out.ends_with("\n")) << r.out;
    const std::string version = r.out.substr(12, r.out.size() - 13);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

}  // namespace
}  // namespace tembrel
