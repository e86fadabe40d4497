// Standard MIDI Files made by the tests, imported as projects: tracks from
// tracks, channels and drum sounds, bars into patterns and the song, tempo
// and metre, the model's limits, and files that lie or break off.

#include <gtest/gtest.h>

#include <functional>

#include "base/error.h"
#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/midi/import.h"
#include "composer/util/number.h"
#include "tests/composer/midi/smf_builder.h"

namespace tembrel::midi {
namespace {

using testing::MidiBytes;
using testing::MidiTrack;
using testing::midiFile;

// The length of a sixteenth. Cases with another time division, such as 480 ticks a quarter or
// SMPTE frames, write their ticks out as plain numbers instead.
constexpr int STEP = 24;  // ticks at 96 a quarter
// 384 ticks, the four quarters of a 4/4 bar and the 16 steps of the shortest patterns expected
// below.
constexpr int BAR = 16 * STEP;

// The project as short text: its tracks, each pattern's notes as
// step:pitch/length, and the song.
std::string describe(const Project& p) {
    std::string s = "tracks:";
    for (const Track& t : p.tracks) s += " " + t.type + " '" + t.name + "'";
    for (const Pattern& pattern : p.patterns) {
        s += "\n" + pattern.name + " (" + std::to_string(pattern.length) + "):";
        for (std::size_t t = 0; t < pattern.notes.size(); ++t) {
            // The bar is written before a track without notes too, so a note's place in the text
            // tells its track.
            if (t) s += " |";
            for (const Note& n : pattern.notes[t].notes)
                s += " " + std::to_string(n.step) + ":" + std::to_string(n.pitch) + "/" + std::to_string(n.length);
        }
    }
    s += "\nsong:";
    // The song holds pattern ids; names are printed instead, so the expected texts don't depend on
    // how ids are made.
    for (const std::string& id : p.song) s += " " + p.findPattern(id)->name;
    return s;
}

// The second argument is the fallback for the project's name when the file gives none, as
// NamesAndVelocities checks.
MidiImport import(const MidiBytes& bytes, std::string_view name = "song") { return importMidi(bytes, name); }

// Gives the message of the UserError that the import throws. Another kind of exception passes
// through and fails the test, so a file that breaks the importer in an unplanned way can't pass
// for one that was refused.
std::string errorOf(const MidiBytes& bytes) {
    try {
        import(bytes);
    } catch (const UserError& e) {
        return e.what();
    }
    // Nothing was thrown. An empty text matches none of the expected messages, so an import that
    // wrongly succeeds fails its comparison.
    return "";
}

// Puts a line break between notices. An expected text of two sentences with a space between them
// therefore also checks that they came as one notice.
std::string joined(const std::vector<std::string>& notices) {
    std::string s;
    for (const auto& n : notices) s += (s.empty() ? "" : "\n") + n;
    return s;
}

class MidiImportTest : public ::testing::Test {
protected:
    // Notices, errors and preset names are compared as English text, so the language is set before
    // each test of this fixture and not left to whatever ran earlier.
    void SetUp() override { setLanguage("en"); }
};

// A conductor track as most writers make one.
MidiTrack conductor(const std::string& name = "Tune", double bpm = 120) {
    // The chained calls return a reference to the temporary, so the move takes its events over
    // instead of copying them. The track has no notes and gives no project track, and its 4/4 at
    // 120 BPM raises no notice. Its end is left open; cases about the file's length set one.
    return std::move(MidiTrack().name(name).bpm(0, bpm).metre(0, 4, 4));
}

// Compares the whole project as text and expects no notices, so an extra track, a changed name or
// a shifted step shows up as readily as a missing note.
TEST_F(MidiImportTest, TracksFromTracksChannelsAndDrumSounds) {
    struct Case {
        // Shown through SCOPED_TRACE when an expectation fails, since the cases share the same
        // checking lines.
        const char* what;
        std::function<MidiBytes()> file;
        const char* expected;
    };
    const Case cases[] = {
        {"format 0: each channel a track, channel 10 a track per drum sound, in channel order",
         [] {
             MidiTrack t;
             // Channel 1 is set before channel 0, yet the electric piano of channel 0 is expected
             // first: the order comes from the channel numbers, not from the events.
             t.name("Groove").program(0, 1, 33).program(0, 0, 4);
             // Channels count from 0 here, so 9 is channel 10, the drums. Keys 42 and 44 are one
             // sound and share the closed hat's track, at steps 0 and 8. The snare is expected
             // before the hat although it starts later, so drum tracks don't follow first
             // appearance.
             t.note(0, STEP, 9, 36).note(0, STEP, 9, 42).note(4 * STEP, STEP, 9, 38).note(8 * STEP, STEP, 9, 44);
             t.note(0, 8 * STEP, 1, 40).note(0, 4 * STEP, 0, 64).note(0, 4 * STEP, 0, 67);
             return midiFile(0, {t.end(BAR)});
         },
         "tracks: epiano 'Electric keys' bass 'Sub bass' kick 'Kick 808' snare 'Snare' hihat 'Closed hat'\n"
         "Pattern A (16): 0:64/4 0:67/4 | 0:40/8 | 0:36/1 | 4:38/1 | 0:42/1 8:42/1\nsong: Pattern A"},
        {"format 1: a track keeps its name; a drum track of several sounds takes the sounds' names",
         [] {
             MidiTrack lead, drums;
             lead.name("Lead").program(0, 2, 40).note(0, 2 * STEP, 2, 72).note(2 * STEP, 2 * STEP, 2, 74);
             // Keys 35 and 50 come out as 36 and 41, the pitches of the kick and tom tracks. The
             // notes last 10 ticks, less than half a step, and still get the minimum length of 1.
             // The open hat (46) comes before the clap (39), so the order isn't by key either.
             drums.name("Kit").note(0, 10, 9, 35).note(0, 10, 9, 46).note(STEP, 10, 9, 39).note(STEP, 10, 9, 50);
             return midiFile(1, {conductor(), lead.end(BAR), drums.end(BAR)});
         },
         "tracks: violin 'Lead' kick 'Kick 808' openhat 'Open hat' clap 'Clap' tom 'Low tom'\n"
         "Pattern A (16): 0:72/2 2:74/2 | 0:36/1 | 0:46/1 | 1:39/1 | 1:41/1\nsong: Pattern A"},
        {"a program set in another track plays, as channels are shared; no program is the piano",
         [] {
             MidiTrack setup, a, b;
             // This track holds a name and a program but no notes, so it gives no track of its
             // own; the program reaches the pad's notes through channel 3.
             setup.name("Tune").program(0, 3, 89);
             a.name("Pad").note(0, BAR, 3, 60);
             b.name("Keys").note(0, STEP, 5, 60);
             return midiFile(1, {setup, a.end(BAR), b.end(BAR)});
         },
         "tracks: pad 'Pad' piano 'Keys'\nPattern A (16): 0:60/16 | 0:60/1\nsong: Pattern A"},
        {"a program change within a track starts another track",
         [] {
             MidiTrack t;
             // The second program change and the second note share a tick. The builder writes the
             // program first, so the note at step 8 already belongs to the bass. With two tracks
             // made from one, both take their preset's name and "Changes" is dropped.
             t.name("Changes").program(0, 0, 0).note(0, STEP, 0, 60).program(8 * STEP, 0, 32).note(8 * STEP, STEP, 0, 40);
             return midiFile(1, {conductor(), t.end(BAR)});
         },
         "tracks: piano 'Studio piano' bass 'Sub bass'\nPattern A (16): 0:60/1 | 8:40/1\nsong: Pattern A"},
        {"a name that is a preset's in Indonesian is stored as the preset's",
         [] {
             MidiTrack t;
             // The language is English here, so the Indonesian name has to be recognised whatever
             // language is set.
             t.name("Biola").program(0, 0, 40).note(0, STEP, 0, 60);
             MidiTrack hat;
             hat.name("Hi-hat tertutup").note(0, STEP, 9, 42);
             return midiFile(1, {conductor(), t.end(BAR), hat.end(BAR)});
         },
         "tracks: violin 'Violin' hihat 'Closed hat'\nPattern A (16): 0:60/1 | 0:42/1\nsong: Pattern A"},
        {"pitches outside 24-96 move by octaves; a key struck again ends the note before",
         [] {
             MidiTrack t;
             // Whole octaves are added or taken until the pitch fits: 12 + 12 = 24, 110 - 24 = 86
             // (98 would still be too high) and 127 - 36 = 91. The last call opens key 60 at step
             // 4 without a note-off.
             t.note(0, STEP, 0, 12).note(STEP, STEP, 0, 110).note(2 * STEP, 4 * STEP, 0, 127).on(4 * STEP, 0, 60);
             // The second strike at step 6 closes the first, giving 4:60/2; the note-off at step
             // 10 then belongs to the second, giving 6:60/4.
             t.on(6 * STEP, 0, 60).off(10 * STEP, 0, 60);
             return midiFile(1, {conductor(), t.end(BAR)});
         },
         "tracks: piano 'Studio piano'\nPattern A (16): 0:24/1 1:86/1 2:91/4 4:60/2 6:60/4\nsong: Pattern A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is built inside the loop, after the trace is set, so a failure while building
        // it also names its case.
        const MidiImport result = import(c.file());
        EXPECT_EQ(describe(result.project), c.expected);
        EXPECT_EQ(joined(result.notices), "");
    }
}

TEST_F(MidiImportTest, NamesAndVelocities) {
    MidiTrack t;
    // Velocity 1 is 1/127, about 0.008, and is raised to 0.05. For 114, one decimal is enough: 0.9
    // × 127 = 114.3, which rounds back to 114.
    t.note(0, STEP, 0, 60, 1).note(STEP, STEP, 0, 60, 64).note(2 * STEP, STEP, 0, 60, 114).note(3 * STEP, STEP, 0, 60, 127);
    // Needs two decimals: 0.8 × 127 = 101.6 misses 97, while 0.76 × 127 = 96.52 rounds back to it.
    t.note(4 * STEP, STEP, 0, 60, 97);
    // The track has no name event, so the project takes the name passed in.
    const MidiImport unnamed = import(midiFile(0, {t.end(BAR)}), "from the file name");
    EXPECT_EQ(unnamed.project.name, "from the file name");
    std::vector<double> velocities;
    for (const Note& n : unnamed.project.patterns[0].notes[0].notes) velocities.push_back(n.velocity);
    // The lowest the model holds; then the shortest fraction each velocity
    // comes back from (0.5 × 127 = 63.5 rounds up to 64).
    EXPECT_EQ(velocities, (std::vector<double>{0.05, 0.5, 0.9, 1, 0.76}));

    MidiTrack named;
    // The byte E9 followed by a plain letter isn't valid UTF-8, so the text has to be read as
    // Latin-1 and turned into UTF-8. The control character is dropped.
    named.name("Lagu \xE9t\xE9\x01").note(0, STEP, 0, 60);  // Latin-1, a control character
    EXPECT_EQ(import(midiFile(0, {named})).project.name, "Lagu \u00e9t\u00e9");
}

TEST_F(MidiImportTest, BarsBecomePatternsAndTheSong) {
    // Bar `b` of a tune: one of a few figures on the piano.
    auto figure = [](MidiTrack& t, int bar, int kind) {
        // Widened before the multiplication, so the tick is computed as a long long, the type the
        // builder takes.
        const long long at = static_cast<long long>(bar) * BAR;
        t.note(at, 2 * STEP, 0, 60 + kind);
        // Odd kinds get a second note at step 8, so figures differ in their number of notes as
        // well as in pitch.
        if (kind % 2) t.note(at + 8 * STEP, STEP, 0, 72);
    };
    struct Case {
        const char* what;
        std::function<MidiBytes()> file;
        const char* expected;
    };
    const Case cases[] = {
        {"identical bars are one pattern",
         [&] {
             MidiTrack t;
             // The bars have kinds 0, 0, 1, 0, hence the song A A B A with two stored patterns.
             for (int bar = 0; bar < 4; ++bar) figure(t, bar, bar == 2 ? 1 : 0);
             return midiFile(1, {conductor(), t.end(4 * BAR)});
         },
         "tracks: piano 'Studio piano'\nPattern A (16): 0:60/2\nPattern B (16): 0:61/2 8:72/1\n"
         "song: Pattern A Pattern A Pattern B Pattern A"},
        {"a phrase of four different bars played twice is one pattern of 64 steps",
         [&] {
             MidiTrack t;
             // One 64-step pattern played twice is expected rather than four one-bar patterns in a
             // song of eight entries. Bar 1 of the phrase starts at step 16, bar 3 at step 48, so
             // its second note lands on 56.
             for (int bar = 0; bar < 8; ++bar) figure(t, bar, bar % 4);
             return midiFile(1, {conductor(), t.end(8 * BAR)});
         },
         "tracks: piano 'Studio piano'\nPattern A (64): 0:60/2 16:61/2 24:72/1 32:62/2 48:63/2 56:72/1\n"
         "song: Pattern A Pattern A"},
        {"markers on bar lines are the sections, named as marked; a note is cut at its pattern's end",
         [&] {
             MidiTrack head = conductor();
             // The first three markers after the start give sections of two, one and two bars. The
             // last marker stands one step past a bar line and must not split the second Verse.
             head.marker(0, "Verse").marker(2 * BAR, "Chorus").marker(3 * BAR, "Verse").marker(4 * BAR + STEP, "off the bar");
             MidiTrack t;
             // Bars 3 and 4 repeat the figures of bars 0 and 1, so both Verses become one pattern
             // and the song names it twice.
             figure(t, 0, 0), figure(t, 1, 1), figure(t, 3, 0), figure(t, 4, 1);
             // Starts at step 12 of the one-bar Chorus and would last to step 20; the pattern ends
             // at 16, so 4 of its 8 steps remain.
             t.note(2 * BAR + 12 * STEP, 8 * STEP, 0, 50);
             return midiFile(1, {head.end(5 * BAR), t.end(5 * BAR)});
         },
         "tracks: piano 'Studio piano'\nVerse (32): 0:60/2 16:61/2 24:72/1\nChorus (16): 12:50/4\n"
         "song: Verse Chorus Verse"},
        {"silence to the file's end stays",
         [&] {
             MidiTrack t;
             figure(t, 0, 0);
             // The conductor ends latest and decides the file's length: two bars and 12 steps. The
             // unfinished third bar counts as a whole one, giving two silent bars after the first.
             return midiFile(1, {conductor().end(3 * BAR - 4 * STEP), t.end(BAR / 2)});
         },
         "tracks: piano 'Studio piano'\nPattern A (16): 0:60/2\nPattern B (16):\nsong: Pattern A Pattern B Pattern B"},
        {"but at most four bars of it",
         [&] {
             MidiTrack t;
             figure(t, 0, 0);
             // Of the 99 silent bars four are kept, and the rest go without a notice, unlike notes
             // or bars lost to the model's limits.
             return midiFile(1, {conductor().end(100 * BAR), t});
         },
         "tracks: piano 'Studio piano'\nPattern A (16): 0:60/2\nPattern B (16):\n"
         "song: Pattern A Pattern B Pattern B Pattern B Pattern B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiImport result = import(c.file());
        EXPECT_EQ(describe(result.project), c.expected);
        EXPECT_EQ(joined(result.notices), "");
    }
}

// Checks tempo, swing, grid and notices together, because one reading of the file's clock decides
// them all: a wrong step length would show in the notes even where the BPM is right.
TEST_F(MidiImportTest, TempoMetreAndTime) {
    struct Case {
        const char* what;
        std::function<MidiBytes()> file;
        int bpm;
        double swing;
        const char* notes;  // the first pattern's
        const char* notices;
    };
    // Each bar: a note on every step given, as ticks.
    auto steps = [](MidiTrack& t, std::initializer_list<long long> ticks) {
        // Ten ticks is shorter than a step at every division used with this helper, so the
        // expected lengths are all 1.
        for (long long tick : ticks) t.note(tick, 10, 9, 42);
    };
    const Case cases[] = {
        {"no tempo is the format's 120",
         [&] {
             MidiTrack t;
             steps(t, {0, 4 * STEP});
             return midiFile(0, {t});
         },
         120, 0, " 0:42/1 4:42/1", ""},
        {"the first tempo, and said when it changes",
         [&] {
             MidiTrack head = conductor("Tune", 93);
             // The conductor already set 93 at the start. Repeating it at bar 1 is no change; the
             // 140 at bar 2 is what calls for the notice.
             head.bpm(BAR, 93).bpm(2 * BAR, 140);
             MidiTrack t;
             steps(t, {0, 2 * BAR});
             return midiFile(1, {head, t});
         },
         93, 0, " 0:42/1", "The file changes tempo; the project keeps its first tempo, 93 BPM."},
        {"a tempo outside the model's range is held to it",
         [&] {
             MidiTrack t;
             // The tempo is held to the nearest end of the range, and the notice names both the
             // file's value and the one used.
             t.bpm(0, 300);
             steps(t, {0});
             return midiFile(0, {t});
         },
         240, 0, " 0:42/1", "The file's tempo of 300 BPM is outside 40\u2013240 BPM; the project uses 240 BPM."},
        {"3/4 runs on across 16-step bars",
         [&] {
             MidiTrack head = conductor();
             // Added at the same tick as the conductor's 4/4. The builder keeps the order of the
             // calls there, so 3/4 is written last and is the metre that counts.
             head.metre(0, 3, 4);
             MidiTrack t;
             // Six beats make two bars of 3/4, or 24 steps. The kick on beats 0 and 3 falls on
             // steps 0 and 12, and the second bar's hats run on to steps 16 and 20 without a gap
             // or a restart.
             for (int beat = 0; beat < 6; ++beat) t.note(beat * 4 * STEP, 10, 9, beat % 3 ? 42 : 36);
             return midiFile(1, {head, t});
         },
         120, 0, " 0:36/1 12:36/1 | 4:42/1 8:42/1 16:42/1 20:42/1",
         "The file is in 3/4 time; its notes were placed on bars of 16 steps."},
        {"2/4 fits 16-step bars as two",
         [&] {
             MidiTrack head = conductor();
             // A bar of 2/4 has 8 steps, so two fill 16 exactly and every second bar line agrees
             // with the grid; no notice is due.
             head.metre(0, 2, 4);
             MidiTrack t;
             steps(t, {0, 8 * STEP});
             return midiFile(1, {head, t});
         },
         120, 0, " 0:42/1 8:42/1", ""},
        {"480 ticks a quarter, notes a little off the grid",
         [&] {
             MidiTrack t;
             // A step is 120 ticks here. Tick 3 rounds to step 0, tick 460 (3.83 steps) to 4, and
             // tick 1619 to 13, since 59 ticks over is just under half a step.
             t.note(3, 100, 0, 60).note(4 * 120 - 20, 240, 0, 62).note(13 * 120 + 59, 120, 0, 64);
             return midiFile(0, {t}, 480);
         },
         120, 0, " 0:60/1 4:62/2 13:64/1", ""},
        {"every offbeat equally late is swing, and plays as swing",
         [&] {
             MidiTrack t;
             // Swing 0.6 as the composer writes it: odd steps 38 ticks into
             // their pair, nearer the next step than their own.
             for (int pair = 0; pair < 8; ++pair) t.note(pair * 48, 38, 0, 60).note(pair * 48 + 38, 10, 0, 62);
             return midiFile(0, {t});
         },
         120, 0.58, " 0:60/1 1:62/1 2:60/1 3:62/1 4:60/1 5:62/1 6:60/1 7:62/1 8:60/1 9:62/1 10:60/1 11:62/1 12:60/1 13:62/1 14:60/1 15:62/1",
         ""},
        {"offbeats played loosely are not swing",
         [&] {
             MidiTrack t;
             // The offbeats are 6 and 4 ticks late. Since the delays differ, the swing stays 0 and
             // plain rounding places them on steps 1 and 3.
             t.note(0, 10, 0, 60).note(30, 10, 0, 62).note(48, 10, 0, 60).note(72 + 4, 10, 0, 62);
             return midiFile(0, {t});
         },
         120, 0, " 0:60/1 1:62/1 2:60/1 3:62/1", ""},
        {"SMPTE time: 25 frames of 40 ticks a second, on the file's tempo",
         [&] {
             MidiTrack t;
             // 25 frames of 40 ticks make 1000 ticks a second, so a tick is a millisecond: 500 /
             // 125 is step 4, and 250 / 125 is a length of 2.
             t.bpm(0, 120).note(0, 125, 0, 60).note(500, 250, 0, 62);  // a step is 125 ms at 120 BPM
             // The high byte, 0xe7, is -25 as a signed byte; the low one, 0x28, is 40.
             return midiFile(0, {t}, 0xe728);  // -25 frames, 40 ticks
         },
         120, 0, " 0:60/1 4:62/2",
         "The file counts time in SMPTE frames; its notes were placed on a beat of 120 BPM."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiImport result = import(c.file());
        EXPECT_EQ(result.project.bpm, c.bpm);
        EXPECT_DOUBLE_EQ(result.project.swing, c.swing);
        // The notes of the first pattern are enough, as these cases put what they check at the
        // start of the file.
        const Pattern& first = result.project.patterns.front();
        std::string notes;
        for (std::size_t t = 0; t < first.notes.size(); ++t) {
            if (t) notes += " |";
            for (const Note& n : first.notes[t].notes)
                notes += " " + std::to_string(n.step) + ":" + std::to_string(n.pitch) + "/" + std::to_string(n.length);
        }
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(joined(result.notices), c.notices);
    }
}

// Each case goes past one or more limits and checks both what was kept and the count of what was
// not, so a notice with a wrong number fails as surely as a missing one.
TEST_F(MidiImportTest, WhatTheModelCannotHoldIsLeftOutAndSaidInOneNotice) {
    struct Case {
        const char* what;
        std::function<MidiBytes()> file;
        std::size_t tracks, patterns, song;
        const char* notice;
        // Left empty, it skips the pitch check; a case fills it when it matters which tracks were
        // kept and not just how many.
        std::vector<int> firstPitches = {};  // of each track, when given
    };
    const Case cases[] = {
        {"20 tracks",
         [] {
             std::vector<MidiTrack> tracks{conductor()};
             // The starts wrap round within one bar, so the case needs a single pattern. All 20
             // use channel 0 and still count as 20 tracks, because they come from separate MIDI
             // tracks.
             for (int i = 0; i < 20; ++i) tracks.push_back(std::move(MidiTrack().note(i * STEP % BAR, STEP, 0, 60 + i)));
             return midiFile(1, tracks);
         },
         16, 1, 1, "4 tracks beyond the 16-track limit were left out."},
        // The last channels' notes come first, so the earlier ones push them out.
        {"one track of every channel and drum sound: the first 16 in channel order",
         [] {
             MidiTrack t;
             // The pitch is 40 plus the channel, so a kept track can be told by its first note.
             // Channel 15 plays first and channel 0 last.
             for (int i = 0; i < 16; ++i) t.note(i * 10, STEP, 15 - i, 55 - i);
             // Fifteen melodic channels and six drum sounds make 21 tracks, 5 too many; the loop's
             // own note on the drum channel, key 49, adds no seventh sound. Channels 0 to 8
             // (pitches 40 to 48), the six sounds in the drum channel's place and channel 10
             // (pitch 50) fill the 16.
             for (int key : {36, 38, 42, 46, 39, 45}) t.note(STEP, STEP, 9, key);
             return midiFile(0, {t});
         },
         16, 1, 1, "5 tracks beyond the 16-track limit were left out.",
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 36, 38, 42, 46, 39, 41, 50}},
        {"200 bars of one bar: 32 sections of 4 bars",
         [] {
             MidiTrack t;
             // Sections hold at most four bars, so 32 of them cover 128 bars and 200 - 128 = 72
             // are left out.
             for (int bar = 0; bar < 200; ++bar) t.note(static_cast<long long>(bar) * BAR, STEP, 0, 60);
             return midiFile(0, {t});
         },
         1, 1, 32, "72 bars beyond the song's 32 sections were left out."},
        {"40 different bars: 8 patterns of 4 bars",
         [] {
             MidiTrack t;
             // Pitches 40 to 79 lie within the model's range, so none is moved by octaves and no
             // two bars become alike. Eight patterns of four bars hold 32 of the 40.
             for (int bar = 0; bar < 40; ++bar) t.note(static_cast<long long>(bar) * BAR, STEP, 0, 40 + bar);
             return midiFile(0, {t});
         },
         1, 8, 8, "8 bars that needed more than 8 patterns were left out."},
        {"600 notes in a bar of one track",
         [] {
             MidiTrack t;
             // The pitch rises after every 16 notes, so no two notes share both step and pitch.
             // None can be merged as a repeat, and 600 - 512 = 88 are over the limit.
             for (int i = 0; i < 600; ++i) t.note((i % 16) * STEP, STEP, 0, 30 + i / 16);
             return midiFile(0, {t});
         },
         1, 1, 1, "88 notes beyond the limits of 512 per track and 2048 per pattern were left out."},
        {"everything at once, said in one notice",
         [] {
             std::vector<MidiTrack> tracks{conductor()};
             for (int i = 0; i < 17; ++i) {
                 MidiTrack t;
                 // 130 bars are 2 more than 32 sections of four can hold, and the 17 tracks are 1
                 // too many, so two limits are passed in one file.
                 for (int bar = 0; bar < 130; ++bar) t.note(static_cast<long long>(bar) * BAR, STEP, 0, 60);
                 tracks.push_back(std::move(t));
             }
             return midiFile(1, tracks);
         },
         16, 1, 32,
         "1 tracks beyond the 16-track limit were left out. 2 bars beyond the song's 32 sections were left out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiImport result = import(c.file());
        EXPECT_EQ(result.project.tracks.size(), c.tracks);
        EXPECT_EQ(result.project.patterns.size(), c.patterns);
        EXPECT_EQ(result.project.song.size(), c.song);
        EXPECT_EQ(joined(result.notices), c.notice);
        if (c.firstPitches.empty()) continue;
        std::vector<int> pitches;
        // Lists are in track order. Taking the first note with at() makes a track that is empty in
        // the first pattern throw, and so fail the test, instead of reading past its end.
        for (const auto& list : result.project.patterns[0].notes) pitches.push_back(list.notes.at(0).pitch);
        EXPECT_EQ(pitches, c.firstPitches);
    }
    // The notice has to follow the language set at the time of the import.
    setLanguage("id");
    MidiTrack t;
    // A note in every fourth bar, the last one in bar 128 counted from 0. That makes 129 bars, one
    // more than the 128 the song can hold.
    for (int bar = 0; bar < 33; ++bar) t.note(static_cast<long long>(bar) * 4 * BAR, STEP, 0, 60);
    EXPECT_EQ(joined(import(midiFile(0, {t})).notices), "1 birama di luar 32 bagian lagu tidak dimuat.");
    // Restored for tests that don't use this fixture and so don't set the language themselves.
    setLanguage("en");
}

// Files that lie, break off or hold what no file may: each ends in a clear
// message, or in what could be read and a notice that the file is damaged.
TEST_F(MidiImportTest, HostileFiles) {
    const std::string damaged = "This MIDI file is damaged in places; what could be read was imported.";
    MidiTrack two;
    // The body takes 21 bytes: four events of 4 bytes, then the end event of 3 with a two-byte
    // delta. The cases that cut or patch the file count on this layout.
    two.note(0, STEP, 0, 60).note(4 * STEP, STEP, 0, 62).end(BAR);
    const MidiBytes good = midiFile(0, {two});
    // Wraps hand-written track bytes in a correct header and chunk length, so what is odd about
    // the file lies in the body alone. No end-of-track event is added.
    auto withBody = [](const MidiBytes& body, int declared = 1) {
        MidiBytes out = testing::midiHeader(0, declared, 96);
        testing::appendChunk(out, "MTrk", body);
        return out;
    };
    struct Case {
        const char* what;
        std::function<MidiBytes()> file;
        // Null marks a file that must import; the loop then compares notes and damage instead of a
        // message.
        const char* error;  // or, imported: the notes of its first pattern's first track
        const char* notes;
        bool damage;
    };
    const Case cases[] = {
        {"empty", [] { return MidiBytes{}; }, "This is not a Standard MIDI File.", "", false},
        {"a project file", [] { return MidiBytes{'{', '"', 'a', '"', '}'}; }, "This is not a Standard MIDI File.", "", false},
        {"a header cut short", [&] { return MidiBytes(good.begin(), good.begin() + 12); },
         "The MIDI file's header is damaged.", "", false},
        {"no ticks a quarter", [&] { return midiFile(0, {two}, 0); }, "The MIDI file's header is damaged.", "", false},
        {"frames a second no format has", [&] { return midiFile(0, {two}, 0xe028); }, "The MIDI file's header is damaged.",
         "", false},
        {"format 2", [&] { return midiFile(2, {two}); }, "Format 2 MIDI files (separate patterns) are not supported.", "",
         false},
        {"tracks without notes", [] { return midiFile(1, {conductor().end(BAR)}); }, "This MIDI file has no notes.", "",
         false},
        {"no tracks at all", [] { return testing::midiHeader(1, 0, 96); }, "This MIDI file has no notes.", "", false},
        // The second note loses its note-off: it ends where the track breaks off.
        {"a track cut in the middle of an event", [&] { return MidiBytes(good.begin(), good.end() - 9); }, nullptr,
         " 0:60/1 4:62/1", true},
        {"a chunk length past the end",
         [&] {
             MidiBytes b = good;
             // With 14 bytes of header and a 21-byte body, this is byte 21 of 43. Together with
             // the next line it makes the chunk claim 65,535 bytes, while the real notes are still
             // expected to be read to the end.
             b[b.size() - 1 - two.body().size()] = 0xff;  // the length's lowest byte
             b[b.size() - 2 - two.body().size()] = 0xff;
             return b;
         },
         nullptr, " 0:60/1 4:62/1", true},
        {"running status without a status byte", [&] { return withBody({0x00, 0x3c, 0x64, 0x10, 0x80, 0x3c, 0x40}); },
         "This MIDI file has no notes.", "", false},
        {"a data byte without status after good notes",
         [&] {
             // A meta event ends running status.
             return withBody({0x00, 0x90, 0x3c, 0x64, 0x18, 0x80, 0x3c, 0x40, 0x48, 0x90, 0x3e, 0x64, 0x18, 0x80, 0x3e,
                              0x40, 0x00, 0xff, 0x01, 0x00, 0x00, 0x40, 0x40});
         },
         nullptr, " 0:60/1 4:62/1", true},
        {"a system message in a track",
         [&] { return withBody({0x00, 0x90, 0x3c, 0x64, 0x18, 0xf2, 0x00, 0x00, 0x18, 0x80, 0x3c, 0x40}); }, nullptr,
         " 0:60/1", true},
        {"a variable-length quantity of five bytes",
         [&] { return withBody({0x00, 0x90, 0x3c, 0x64, 0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 0x3c, 0x40}); }, nullptr,
         " 0:60/1", true},
        {"a billion-tick delta before the second note",
         [&] {
             MidiBytes body{0x00, 0x90, 0x3c, 0x64, 0x18, 0x80, 0x3c, 0x40};
             // Each text event carries the largest four-byte delta, 268,435,455 ticks, so the four
             // add up to 1,073,741,820. The second note then lies millions of bars in; the import
             // must cope without filling those bars, and the file is not called damaged, for its
             // bytes are well formed.
             for (int i = 0; i < 4; ++i) body.insert(body.end(), {0xff, 0xff, 0xff, 0x7f, 0xff, 0x01, 0x00});
             body.insert(body.end(), {0x00, 0x90, 0x3e, 0x64, 0x18, 0x80, 0x3e, 0x40});
             return withBody(body);
         },
         nullptr, " 0:60/1", false},
        {"a note-on without its note-off lasts to the pattern's end",
         [&] { return withBody({0x00, 0x90, 0x3c, 0x64, 0x00, 0x90, 0x40, 0x64, 0x83, 0x00, 0x80, 0x40, 0x00}); }, nullptr,
         " 0:60/16 0:64/16", false},
        {"a header that counts more tracks than there are", [&] { return midiFile(0, {two}, 96, 65535); }, nullptr,
         " 0:60/1 4:62/1", true},
        {"a header that counts fewer", [&] { return midiFile(1, {two, two, two}, 96, 1); }, nullptr, " 0:60/1 4:62/1",
         true},
        {"chunks of another kind are skipped",
         [&] {
             MidiBytes b = testing::midiHeader(0, 1, 96);
             // The header counts one track, so the extra chunk must not be taken for it, nor its
             // three bytes disturb where the next chunk starts.
             testing::appendChunk(b, "XFIH", {1, 2, 3});
             testing::appendChunk(b, "MTrk", two.body());
             return b;
         },
         nullptr, " 0:60/1 4:62/1", false},
        {"a RIFF RMID file",
         [&] {
             // The size of the outer RIFF chunk is left at 0, and the file is still expected to
             // import without a damage notice.
             MidiBytes riff{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
             const auto n = static_cast<std::uint32_t>(good.size());
             // RIFF sizes are little-endian, unlike those of MIDI chunks. Two bytes are enough for
             // this 43-byte file.
             riff.insert(riff.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0});
             riff.insert(riff.end(), good.begin(), good.end());
             return riff;
         },
         nullptr, " 0:60/1 4:62/1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiBytes bytes = c.file();
        if (c.error) {
            EXPECT_EQ(errorOf(bytes), c.error);
            // A refused file has no project to look into.
            continue;
        }
        const MidiImport result = import(bytes);
        std::string notes;
        for (const Note& n : result.project.patterns.front().notes.front().notes)
            notes += " " + std::to_string(n.step) + ":" + std::to_string(n.pitch) + "/" + std::to_string(n.length);
        EXPECT_EQ(notes, c.notes);
        // Looks for the sentence anywhere in the notices, since a damaged file may earn others as
        // well. On failure the notices are printed, as the comparison itself would show just true
        // or false.
        EXPECT_EQ(joined(result.notices).find(damaged) != std::string::npos, c.damage) << joined(result.notices);
    }
}

// 65,535 tracks of a note each, the most a header counts: 16 tracks and
// the rest said.
TEST_F(MidiImportTest, SixtyFiveThousandTracks) {
    MidiTrack t;
    t.note(0, STEP, 0, 60).end(BAR);
    // Serialised once and appended many times, as body() copies and sorts the events on every
    // call.
    const MidiBytes body = t.body();
    MidiBytes file = testing::midiHeader(1, 65535, 96);
    // About 21 bytes a track, some 1.4 MB in all. The 65,535 tracks less the 16 kept give the
    // 65,519 of the notice.
    for (int i = 0; i < 65535; ++i) testing::appendChunk(file, "MTrk", body);
    const MidiImport result = import(file);
    EXPECT_EQ(result.project.tracks.size(), 16u);
    EXPECT_EQ(joined(result.notices), "65519 tracks beyond the 16-track limit were left out.");
}

// Compares no translated text, so it does without the fixture and its language.
TEST(MidiFileNames, ByNameOrMediaType) {
    EXPECT_TRUE(isMidiFile("song.mid", ""));
    // Upper case must not matter in the extension.
    EXPECT_TRUE(isMidiFile("SONG.MIDI", ""));
    EXPECT_TRUE(isMidiFile("karaoke.kar", ""));
    // The media type is enough when the name says nothing.
    EXPECT_TRUE(isMidiFile("file", "audio/midi"));
    EXPECT_FALSE(isMidiFile("song.tbq", "application/octet-stream"));
    // The extension needs its dot; a file merely called "mid" isn't one.
    EXPECT_FALSE(isMidiFile("mid", ""));
}

}  // namespace
}  // namespace tembrel::midi
