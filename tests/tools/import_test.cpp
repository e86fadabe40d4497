// tembrel-cli import run as a process, and the round trip through the real
// tools: a project written by `tembrel-cli midi` and read by `tembrel-cli
// import` has the same tracks, notes, tempo and song.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "tests/composer/midi/smf_builder.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// A project of preset tracks, each pattern with its list for every track.
struct Sketch {
    Project p;

    // Tracks are made before patterns because each pattern's note lists carry the track ids. Three
    // lengths give the ids p0, p1 and p2, named Pattern A, Pattern B and Pattern C.
    Sketch(const std::vector<std::string>& types, std::vector<int> lengths, double swing, int bpm) {
        p.name = "Sketch";
        p.bpm = bpm;
        p.swing = swing;
        for (std::size_t i = 0; i < types.size(); ++i) p.tracks.push_back(makeTrack(p, types[i]));
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            Pattern pattern;
            pattern.id = "p" + std::to_string(i);
            pattern.name = std::string("Pattern ") + static_cast<char>('A' + i);
            pattern.length = lengths[i];
            // One empty list per track, in track order, so that add() and expectSameMusic can find
            // a track's notes by its index.
            for (const Track& t : p.tracks) pattern.notes.push_back({t.id, {}});
            p.patterns.push_back(pattern);
        }
    }
    // `pattern` and `track` are indices into what the constructor made, and they are not
    // range-checked. Notes stay in the order of the calls, and the returned reference lets calls
    // be chained.
    Sketch& add(std::size_t pattern, std::size_t track, int step, int pitch, int length, double velocity) {
        p.patterns[pattern].notes[track].notes.push_back(makeNote(step, pitch, length, velocity));
        return *this;
    }
    // Turns pattern indices into ids and appends them. An index given twice makes two sections
    // that share one pattern.
    Sketch& song(std::initializer_list<int> order) {
        for (int i : order) p.song.push_back(p.patterns[static_cast<std::size_t>(i)].id);
        return *this;
    }
};

// Same tracks (instrument and name, in order), tempo, and song: section by
// section the same pattern length and name and the same notes; sections
// that share a pattern in one share it in the other. Swing comes back as
// near as ticks carry it.
void expectSameMusic(const Project& back, const Project& sent) {
    EXPECT_EQ(back.name, sent.name);
    EXPECT_EQ(back.bpm, sent.bpm);
    // The tolerance is about 0.026 (0.0208 + 0.005), so a swing of 0.12 may come back as anything
    // from about 0.095 to 0.145.
    EXPECT_NEAR(back.swing, sent.swing, 0.5 / 24 + 0.005);
    // A failed ASSERT leaves only this function, before the loops below index both projects by the
    // same number.
    ASSERT_EQ(back.tracks.size(), sent.tracks.size());
    for (std::size_t t = 0; t < sent.tracks.size(); ++t) {
        EXPECT_EQ(back.tracks[t].type, sent.tracks[t].type) << t;
        EXPECT_EQ(back.tracks[t].name, sent.tracks[t].name) << t;
    }
    ASSERT_EQ(back.song.size(), sent.song.size());
    // Reduces a track's notes to sorted tuples, so note ids and list order do not count. A drum's
    // pitch is replaced by its preset's on both sides, so a drum note entered at another pitch
    // still compares equal. Each track's type must name a preset, as the result of findPreset is
    // used unchecked.
    auto notes = [](const Project& p, const Pattern& pattern, std::size_t t) {
        std::vector<std::tuple<int, int, int, double>> out;
        const bool drum = findPreset(p.tracks[t].type)->drum;
        for (const Note& n : pattern.notes[t].notes)
            out.emplace_back(n.step, drum ? findPreset(p.tracks[t].type)->pitch : n.pitch, n.length, n.velocity);
        std::sort(out.begin(), out.end());
        return out;
    };
    for (std::size_t s = 0; s < sent.song.size(); ++s) {
        SCOPED_TRACE("section " + std::to_string(s));
        // Each id is looked up in its own project. Ids are not compared across the two, so the
        // import may name its patterns as it likes.
        const Pattern& a = *back.findPattern(back.song[s]);
        const Pattern& b = *sent.findPattern(sent.song[s]);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.name, b.name);
        for (std::size_t t = 0; t < sent.tracks.size(); ++t) EXPECT_EQ(notes(back, a, t), notes(sent, b, t)) << t;
        // Compares the section with every earlier one. For the order 0, 1, 1, 0 the last section
        // must share its pattern with section 0 and not with sections 1 and 2.
        for (std::size_t r = 0; r < s; ++r)
            EXPECT_EQ(back.song[r] == back.song[s], sent.song[r] == sent.song[s]) << "with section " << r;
    }
}

class ImportCli : public testing::CliTest {
protected:
    // run() clears the other locale variables, so LANG=C gives the English messages these tests
    // expect unless `args` has --lang.
    testing::Outcome cli(const std::string& args) const { return run(args, "LANG=C"); }

    // Sends a project from JSON to MIDI and back through two runs of the tool, reusing the same
    // file names on each call. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    Project roundTrip(const Project& sent, const std::string& midiArgs = "") {
        const std::string text = writeProjectJson(sent);
        write("sent.tbq", text);
        const auto midi = cli("midi sent.tbq --out sent.mid " + midiArgs);
        EXPECT_EQ(midi.status, 0) << midi.err;
        const auto back = cli("import sent.mid --out back.tbq");
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.err, "") << "no notices for a file the composer wrote";
        return readProjectFile(path("back.tbq")).project;
    }
};

TEST_F(ImportCli, TheDemoComesBack) {
    ASSERT_EQ(cli("demo --out demo.tbq").status, 0);
    ASSERT_EQ(cli("midi demo.tbq --out demo.mid").status, 0);
    const auto r = cli("import demo.mid --out back.tbq");
    ASSERT_EQ(r.status, 0) << r.err;
    // The demo's patterns hold 49 and 50 notes. The 197 counts them once per section: 3 x 49 + 50.
    EXPECT_EQ(r.out, "6 tracks, 2 patterns, 4 sections, 197 notes, 100 BPM\n");
    EXPECT_EQ(r.err, "");
    const Project back = readProjectFile(path("back.tbq")).project;
    expectSameMusic(back, readProjectFile(path("demo.tbq")).project);
    // Stricter than expectSameMusic, which would accept a neighbouring swing value.
    EXPECT_EQ(back.swing, 0.12) << "the composer's own swing, of those the ticks allow";
}

TEST_F(ImportCli, ProjectsComeBackThroughMidi) {
    const std::vector<std::string> all{"kick", "snare", "hihat", "openhat", "clap", "tom", "piano",
                                       "epiano", "violin", "bass", "pluck", "pad", "bell"};
    struct Case {
        const char* what;
        Project project;
        const char* midiArgs;
    };
    std::vector<Case> cases;
    {
        // Swing at its most pulls each offbeat nearer the next step than its own.
        Sketch s({"hihat", "pad"}, {16}, 0.6, 40);
        for (int step = 0; step < 16; ++step) s.add(0, 0, step, 42, 1, step % 2 ? 0.48 : 0.72);
        // All three notes start on swung odd steps. The first ends at step 3, where the second
        // starts, and the last ends exactly at the pattern's end (15 + 1 = 16).
        s.add(0, 1, 1, 60, 2, 0.7).add(0, 1, 3, 62, 3, 0.7).add(0, 1, 15, 64, 1, 1);
        cases.push_back({"swing 0.6 at 40 BPM, repeated", s.song({0, 0, 0}).p, ""});
    }
    {
        // Every instrument; patterns of every length, in an order that
        // starts a pattern off a four-bar line; swing exactly between steps.
        Sketch s(all, {16, 64, 32}, 0.5, 137);
        // One velocity per entry of `all`, each different, so notes that land on the wrong track
        // show up. They are compared exactly, although MIDI itself carries only whole velocity
        // levels.
        const double velocities[] = {0.05, 0.12, 0.19, 0.26, 0.33, 0.4, 0.47, 0.54, 0.61, 0.68, 0.75, 0.82, 0.89};
        for (std::size_t t = 0; t < all.size(); ++t) {
            const int pitch = findPreset(all[t])->pitch;
            s.add(0, t, static_cast<int>(t), pitch, 1, velocities[t]);
            // Starts at 63 - t and lasts t + 1, so each note ends at the pattern's end: for t =
            // 12, 51 + 13 = 64. From the piano on (t > 5) the pitch also differs from the
            // preset's.
            s.add(1, t, 63 - static_cast<int>(t), pitch + (t > 5 ? 5 : 0), static_cast<int>(t) + 1, 0.9);
            // Starts on an odd, swung step and again runs to the pattern's end: for t = 12, 25 + 7
            // = 32.
            s.add(2, t, 2 * static_cast<int>(t) + 1, pitch, 32 - 2 * static_cast<int>(t) - 1, 0.6);
        }
        s.add(1, 6, 0, 24, 64, 0.5).add(1, 6, 0, 96, 8, 1).add(1, 6, 0, 60, 16, 0.4);  // a chord over the pattern
        // The sections start at steps 0, 16, 80, 96, 128, 160 and 224, so the 64-step pattern
        // begins at 16 and 160, off every multiple of 64.
        cases.push_back({"13 tracks, three lengths, swing 0.5", s.song({0, 1, 0, 2, 2, 1, 0}).p, ""});
    }
    {
        // Straight, fast, every velocity the model's steps of 0.05 make.
        Sketch s({"piano", "bass"}, {32, 32}, 0, 240);
        // Even notes go to the first pattern and odd ones to the second, with velocities from 0.05
        // to 1. Dividing a whole number by 100 gives the double nearest the decimal, which 0.05 *
        // 3 does not, and the comparison is exact.
        for (int i = 0; i < 20; ++i) s.add(i % 2, 0, i, 60 + i, 1, 5.0 * (i + 1) / 100);
        // The second bass note fills its whole pattern, which the song plays twice running. It
        // ends just where the same pitch starts again, and the two must stay separate notes.
        s.add(0, 1, 8, 36, 24, 0.8).add(1, 1, 0, 38, 32, 0.8);
        cases.push_back({"straight at 240 BPM", s.song({0, 1, 1, 0}).p, ""});
    }
    {
        Sketch s({"violin"}, {16, 16}, 0.12, 100);
        s.add(1, 0, 4, 70, 4, 0.55).add(1, 0, 7, 72, 1, 0.4);
        Project p = s.song({1}).p;
        // The song the options should produce: --pattern counts from 1, so 2 is index 1, and
        // --repeat 3 gives three sections. The first pattern is empty, so exporting that one
        // instead would lose the notes.
        p.song = {p.patterns[1].id, p.patterns[1].id, p.patterns[1].id};
        cases.push_back({"one pattern, three times", p, "--source pattern --pattern 2 --repeat 3"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Project back = roundTrip(c.project, c.midiArgs);
        expectSameMusic(back, c.project);
    }
}

// Indonesian track names come back as the presets' names, shown in either
// language as the composer shows them.
TEST_F(ImportCli, TranslatedNamesComeBackAsThePresets) {
    ASSERT_EQ(cli("demo --out demo.tbq").status, 0);
    ASSERT_EQ(cli("midi --lang id demo.tbq --out id.mid").status, 0);
    ASSERT_EQ(cli("import --lang id id.mid --out back.tbq").status, 0);
    // Track names are compared exactly, so an Indonesian name kept as plain text in the imported
    // project would fail here.
    expectSameMusic(readProjectFile(path("back.tbq")).project, readProjectFile(path("demo.tbq")).project);
}

TEST_F(ImportCli, NoticesStandardOutputAndFailures) {
    // A file with more to say: 3/4, a tempo out of range, 17 tracks.
    std::vector<testing::MidiTrack> tracks{std::move(testing::MidiTrack().metre(0, 3, 4).bpm(0, 300))};
    // With the metre and tempo track the file has 18 tracks, but only these 17 hold a note. The
    // limit of 16 therefore leaves out one, and the summary counts 16 notes.
    for (int t = 0; t < 17; ++t) tracks.push_back(std::move(testing::MidiTrack().note(0, 24, 0, 40 + t)));
    const testing::MidiBytes bytes = testing::midiFile(1, tracks);
    write("busy.mid", std::string(bytes.begin(), bytes.end()));

    // With `--out -` stdout carries the project itself, so the summary joins the notices on
    // stderr. When the output is a file, the summary goes to stdout.
    const auto piped = cli("import busy.mid --out -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readProjectText(piped.out).project.tracks.size(), 16u);
    EXPECT_EQ(piped.err,
              "The file's tempo of 300 BPM is outside 40\u2013240 BPM; the project uses 240 BPM.\n"
              "The file is in 3/4 time; its notes were placed on bars of 16 steps.\n"
              "1 tracks beyond the 16-track limit were left out.\n"
              "16 tracks, 1 patterns, 1 sections, 16 notes, 240 BPM\n");
    const auto id = cli("import --lang id busy.mid --out busy.tbq");
    ASSERT_EQ(id.status, 0);
    EXPECT_NE(id.err.find("1 track di luar batas 16 track tidak dimuat."), std::string::npos) << id.err;

    write("song.tbq", "{}");
    write("big.mid", "");
    // One byte over the limit, and all zeros. The size message expected below, instead of the one
    // for a file that is not MIDI, shows that the size is checked first.
    fs::resize_file(path("big.mid"), 16 * 1024 * 1024 + 1);
    fs::copy_file(path("busy.mid"), path("-dash.mid"));
    // After `--` a leading dash belongs to a file name. The same name without `--` is refused as
    // an unknown option in the cases below.
    ASSERT_EQ(cli("import --out dashed.tbq -- -dash.mid").status, 0);
    EXPECT_TRUE(fs::exists(path("dashed.tbq")));
    struct Case {
        const char* args;
        int status;
        const char* err;  // its start
    };
    // Status 2 is for a wrong command line and 1 for a file that cannot be read, imported or
    // written. The last case gives no message to match, since an empty start fits any text, so
    // only its status, stdout and missing output count.
    for (const Case c : {Case{"busy.mid", 2, "tembrel-cli import: give --out"},
                         Case{"--out a.tbq", 2, "tembrel-cli import: give a MIDI FILE"},
                         Case{"busy.mid busy.mid --out a.tbq", 2, "tembrel-cli import: one MIDI file"},
                         Case{"busy.mid --out", 2, "tembrel-cli import: --out needs a value"},
                         Case{"busy.mid --lang fr --out a.tbq", 2, "tembrel-cli import: --lang is en or id"},
                         Case{"--out a.tbq -dash.mid", 2, "tembrel-cli import: unknown option -dash.mid"},
                         Case{"missing.mid --out a.tbq", 1, "No such file or directory"},
                         Case{"song.tbq --out a.tbq", 1, "This is not a Standard MIDI File."},
                         Case{"big.mid --out a.tbq", 1, "MIDI file too large. The limit is 16 MB."},
                         Case{"busy.mid --out no/such/folder/a.tbq", 1, ""}}) {
        const auto r = cli(std::string("import ") + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
        // Holds for every case because the successful imports above write to other names, so an
        // a.tbq could only come from a failed run.
        EXPECT_FALSE(fs::exists(path("a.tbq"))) << c.args;
    }
    const auto help = cli("import --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tembrel-cli import ", 0), 0u);
}

}  // namespace
}  // namespace tembrel
