// tembrel-cli pack run as a process: audio files in, a project file out
// that validates and renders with the samples sounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "composer/format/project_file.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/tools/cli_support.h"

namespace tembrel::testing {
namespace {

namespace fs = std::filesystem;

// Packs generated recordings into projects with the pack subcommand, then judges the result
// through the tool's other commands: validate to read the project back, render to hear it. SetUp()
// supplies two recordings of known length, and validated() turns a written file into a Project the
// tests can inspect. The render test also edits the packed text to add a note, and measure() reads
// level and pitch from the WAV that comes out. The refusal test uses leftovers() to see that a
// failed run leaves nothing behind.
class Pack : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFile(path("hit.wav"), wavBytes(4410));    // 0.1 s drum hit
        writeFile(path("tone.wav"), wavBytes(22050));  // 0.5 s melodic tone
    }

    // The project the tool wrote, as validate prints and reads it.
    Project validated(const std::string& file) {
        const Outcome r = run("validate " + file);
        EXPECT_EQ(r.status, 0) << r.err;
        // EXPECT_EQ does not leave the function, so a failed validate returns an empty project
        // here instead of parsing whatever was printed.
        if (r.status != 0) return {};
        return readProjectText(r.out).project;
    }

    // Files in the scratch folder besides what the test itself put there.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            // A name with .wav anywhere in it counts as a recording; noise.txt and folder.tbq
            // belong to the refusal test. Whatever else turns up, such as x.tbq or a temporary
            // file, is reported. The contents of folder.tbq are not looked at.
            if (name != "out.txt" && name != "err.txt" && name.find(".wav") == std::string::npos &&
                name != "noise.txt" && name != "folder.tbq")
                names.push_back(name);
        }
        return names;
    }
};

TEST_F(Pack, ModeAndRootReachEverySampleAndItsTrack) {
    // root is the MIDI note number expected in the project. C4 is 60, so F#3 is an octave down and
    // six semitones up: 60 - 12 + 6 = 54.
    struct Row {
        const char* options;
        bool drum;
        int root;
    } rows[] = {
        {"--drum", true, 60},                 // the root a drum sample carries is the default
        {"--melodic --root C4", false, 60},
        {"--melodic --root F#3", false, 54},  // sharps typed with #
        {"--melodic --root 72", false, 72},   // a MIDI number
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const Outcome r = run(std::string("pack --out kit.tbq --name Kit ") + row.options + " hit.wav tone.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Project p = validated("kit.tbq");
        EXPECT_EQ(p.name, "Kit");
        ASSERT_EQ(p.samples.size(), 2u);
        ASSERT_EQ(p.tracks.size(), 8u) << "the blank project's six and one per sample";
        const char* names[] = {"hit", "tone"};
        const double seconds[] = {0.1, 0.5};
        // Samples keep the order of the command line, and their tracks follow the blank project's
        // six: hit is track 6, tone is track 7. A track points to its sample by carrying the
        // sample's id as its type.
        for (std::size_t i = 0; i < 2; ++i) {
            const SampleInfo& s = p.samples[i];
            EXPECT_EQ(s.name, names[i]);
            // The size is that of the file on disk, header included, not of the decoded audio.
            EXPECT_EQ(s.bytes, static_cast<long long>(fs::file_size(path(std::string(names[i]) + ".wav"))));
            EXPECT_NEAR(s.duration, seconds[i], 1e-6);
            EXPECT_EQ(s.drum, row.drum);
            EXPECT_EQ(s.pitch, row.root);
            EXPECT_EQ(p.tracks[6 + i].type, s.id);
        }
        // Without this a later row could read the project an earlier row left.
        fs::remove(path("kit.tbq"));
    }
}

// Peak and zero-crossing frequency of the left channel of a 16-bit stereo
// WAV between two times.
struct Window {
    // Both stay 0 when the window holds no frames.
    double peak = 0, hz = 0;
};
// Expects a 44-byte header and 4 bytes a frame, two channels of 16 bits, at 44100 frames a second.
// The end is cut to the frames there are, but hz divides by the time asked for, so the window
// should lie inside the file.
Window measure(const std::string& wav, double from, double to) {
    std::vector<double> left;
    const std::size_t frames = (wav.size() - 44) / 4;
    const auto first = static_cast<std::size_t>(from * 44100), last = std::min(frames, static_cast<std::size_t>(to * 44100));
    for (std::size_t f = first; f < last; ++f) {
        std::int16_t v;
        // The left sample is the first two bytes of a frame. Copying them avoids reading an int16
        // through a char pointer.
        std::memcpy(&v, wav.data() + 44 + 4 * f, 2);
        left.push_back(v / 32768.0);
    }
    Window w;
    int crossings = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        w.peak = std::max(w.peak, std::abs(left[i]));
        // Zero counts as positive, so a wave that touches zero and turns back up adds no crossing.
        if (i > 0 && (left[i - 1] < 0) != (left[i] < 0)) ++crossings;
    }
    // A cycle crosses zero twice. 440 Hz over 0.08 s is about 70 crossings, and 70 / 2 / 0.08
    // gives 437.5, well within the 5 percent the test allows.
    w.hz = crossings / 2.0 / (to - from);
    return w;
}

TEST_F(Pack, RenderedSamplesSoundWhereTheirNotesPlay) {
    // At 100 bpm a step lasts 0.15 s; step 16 begins at 2.4 s.
    struct Row {
        const char* options;
        const char* file;
        int step;
        double start;
        // The added note is 72 in both rows. The drum ignores it and stays at 440; the melodic
        // sample goes up 72 - 60 = 12 semitones, which doubles 440 to 880.
        double hz;  // a drum plays as recorded; a melodic note of 72 over root 60 an octave up
    } rows[] = {
        {"--drum", "hit.wav", 0, 0.0, 440},
        {"--melodic --root C4", "tone.wav", 16, 2.4, 880},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        ASSERT_EQ(run(std::string("pack --out one.tbq ") + row.options + " " + row.file).status, 0);
        const Project p = validated("one.tbq");
        ASSERT_EQ(p.tracks.size(), 7u);
        // One note on the sample's track: the packed pattern has none.
        std::string text = read(path("one.tbq"));
        // Matches the track's empty note list exactly as the tool spaces it, so a change in the
        // JSON layout stops the test at the assertion below. The sample's track is the last one.
        const std::string empty = "\"" + p.tracks.back().id + "\":[]";
        const auto at = text.find(empty);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, empty.size(),
                     "\"" + p.tracks.back().id + "\":[{\"id\":\"n1\",\"step\":" + std::to_string(row.step) +
                         ",\"pitch\":72,\"length\":2,\"velocity\":1}]");
        write("one.tbq", text);

        // --no-tail keeps the length exact: 32 steps of 0.15 s are 4.8 s, or 211680 frames.
        const Outcome r = run("render one.tbq --source pattern --no-tail --out one-mix.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string wav = read(path("one-mix.wav"));
        ASSERT_EQ(wav.size(), 44 + 4 * 211680u) << "32 steps: 4.8 s";
        // The window keeps 0.01 s clear of both ends of the 0.1 s hit, so neither its onset nor
        // its end upsets the count.
        const Window sound = measure(wav, row.start + 0.01, row.start + 0.09);
        EXPECT_GT(sound.peak, 0.05);
        EXPECT_NEAR(sound.hz, row.hz, row.hz * 0.05);
        // The drum starts at 0 and has nothing before it. Ahead of the later note the mix must be
        // exactly zero, not just quiet.
        if (row.start > 0) {
            EXPECT_EQ(measure(wav, 0, row.start - 0.01).peak, 0) << "sound before the note";
        }
        EXPECT_LT(measure(wav, row.start + 1.0, 4.8).peak, sound.peak / 20) << "the sample rings on";
    }
}

TEST_F(Pack, RefusedInputsLeaveNoFile) {
    writeFile(path("empty.wav"), {});
    write("noise.txt", "this is not audio, whatever its name says");
    // Eleven samples on top of the blank project's six tracks make 17, one over the limit of 16.
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += " hit.wav";
    std::filesystem::create_directory(path("folder.tbq"));
    struct Row {
        std::string args;
        int status;
        std::string err;  // the start of stderr
    } rows[] = {
        {"--out x.tbq", 2, "tembrel-cli pack: no AUDIO files given\n\nusage:"},
        {"hit.wav", 2, "tembrel-cli pack: --out is missing\n\nusage:"},
        {"--out x.tbq --melodic --root H2 hit.wav", 2, "tembrel-cli pack: --root needs"},
        {"--out x.tbq --root 97 hit.wav", 2, "tembrel-cli pack: --root needs"},
        {"--out x.tbq --root", 2, "tembrel-cli pack: --root needs a value"},
        {"--out x.tbq hit.wav noise.txt", 1,
         "noise.txt: Audio is corrupt or unsupported on this device. Try WAV or MP3.\n"},
        {"--out x.tbq gone.wav hit.wav empty.wav", 1,
         "gone.wav: No such file or directory\nempty.wav: File size must be between 1 byte and 20 MB.\n"},
        {"--out x.tbq" + eleven, 1, "Up to 16 tracks per project.\n"},
        {"--out missing/x.tbq hit.wav", 1, "Could not save: missing/x.tbq: No such file or directory\n"},
        {"--out folder.tbq hit.wav", 1, "Could not save: folder.tbq: Is a directory\n"},
    };
    // Wrong arguments give 2 and the usage text; files that fail give 1. With several bad inputs
    // each is named in command-line order, as gone.wav and empty.wav are, with the good hit.wav
    // between them.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const Outcome r = run("pack --lang en " + row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        // Only the start is compared, so the usage text may follow.
        EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
        EXPECT_EQ(r.out, "");
        // Checked after every row, since most rows share the name x.tbq and a file left by one
        // would blur the next.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// "--" lets a recording whose name starts with a dash in; "-" sends the
// project to standard output.
TEST_F(Pack, OptionsEndAtTheDoubleDashAndADashIsStandardOutput) {
    fs::copy_file(path("hit.wav"), path("-hit.wav"));
    ASSERT_EQ(run("pack --lang en --out x.tbq -hit.wav").status, 2);
    const Outcome r = run("pack --lang en --out - -- -hit.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    // validate is given a file, so the piped text is saved first. It would also fail if anything
    // but the project had gone to standard output.
    write("piped.tbq", r.out);
    const Outcome valid = run("validate piped.tbq");
    ASSERT_EQ(valid.status, 0) << valid.err;
    // The quotes make this match the whole name: the dash is kept and the extension dropped.
    EXPECT_NE(valid.out.find("\"-hit\""), std::string::npos) << "the sample is named after its file";
}

}  // namespace
}  // namespace tembrel::testing
