// The MIDI file read back by a small reader of its own and every note
// compared with the project.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <ostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "music/export/midi.h"
#include "music/export/plan.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"

namespace tembrel::music {
namespace {

// ---- A Standard MIDI File reader -------------------------------------------

struct MidiNote {
    // Channels count from zero here, so the drum channel, number ten in MIDI terms, appears as 9
    // throughout the tests.
    int channel, key, velocity;
    // Absolute ticks from the start of the track. While the reader has a note open its off is -1,
    // and a value still -1 at the end of the track is reported as a note that never ends.
    long long on, off;
    bool operator==(const MidiNote&) const = default;
    // In time order.
    bool operator<(const MidiNote& o) const {
        // All five fields take part, so notes that compare as equivalent are identical. Sorting
        // both the notes read and the notes expected therefore gives one order, and they can be
        // compared index by index.
        return std::tie(on, channel, key, off, velocity) < std::tie(o.on, o.channel, o.key, o.off, o.velocity);
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a readable note in
// failure messages.
void PrintTo(const MidiNote& n, std::ostream* os) {
    *os << "{ch " << n.channel << " key " << n.key << " vel " << n.velocity << " " << n.on << "-" << n.off << "}";
}

struct MidiTrack {
    std::string name;
    std::vector<std::pair<int, int>> programs;  // channel, program
    std::vector<MidiNote> notes;                // sorted
    // Stays -1 when the track has no tempo event.
    long long tempo = -1;                       // microseconds a quarter
    // The raw payload bytes of the event, not readable text.
    std::string timeSignature;
    std::vector<std::pair<long long, std::string>> markers;
    long long end = -1;                         // tick of the end-of-track
};

struct MidiFile {
    int format = -1, division = -1;
    std::vector<MidiTrack> tracks;
};

class Reader {
public:
    // Only a reference is kept, so the bytes must outlive the reader. readMidi meets this by
    // building the bytes, reading them and returning the result in one expression.
    explicit Reader(const std::vector<std::uint8_t>& bytes) : b_(bytes) {}

    MidiFile read() {
        MidiFile file;
        expectTag("MThd");
        EXPECT_EQ(u32(), 6u);
        file.format = u16();
        const int count = u16();
        file.division = u16();
        // A failure inside a track stops the loop, so one broken chunk does not set off a chain of
        // misleading errors from the ones after it.
        for (int t = 0; t < count && !failed_; ++t) file.tracks.push_back(track());
        EXPECT_EQ(pos_, b_.size()) << "bytes after the last track";
        return file;
    }

private:
    int u8() {
        // The first read past the end is reported and sets failed_. Later ones return zero
        // silently, and the loops that test failed_ then stop.
        if (pos_ >= b_.size()) {
            if (!failed_) ADD_FAILURE() << "read past the end";
            failed_ = true;
            return 0;
        }
        return b_[pos_++];
    }
    int u16() { return u8() << 8 | u8(); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
    // Each byte gives seven bits, highest group first, and a set top bit means another byte
    // follows. For example 0x83 0x00 gives 3 << 7 | 0 = 384, the length of a 16-step pattern. Four
    // bytes hold at most 28 bits, so the shifts cannot overflow.
    std::uint32_t vlq() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = u8();
            v = v << 7 | (c & 0x7f);
            if (!(c & 0x80)) return v;
        }
        ADD_FAILURE() << "variable-length quantity longer than four bytes";
        failed_ = true;
        return v;
    }
    // Four bytes are consumed whether or not they match. A mismatch is reported but does not set
    // failed_, so reading goes on.
    void expectTag(const char* tag) {
        std::string seen;
        for (int i = 0; i < 4; ++i) seen += static_cast<char>(u8());
        EXPECT_EQ(seen, tag);
    }

    MidiTrack track() {
        MidiTrack t;
        expectTag("MTrk");
        const std::size_t size = u32();
        // Taken in a statement of its own because reading the size moves pos_. The end must be
        // counted from the first byte after the size field.
        const std::size_t stop = pos_ + size;
        long long tick = 0;
        int running = 0;
        // Holds positions in t.notes of notes still waiting for their note-off. Positions stay
        // valid when the vector grows, where pointers or references would not.
        std::map<std::pair<int, int>, std::deque<std::size_t>> sounding;  // channel, key -> notes
        while (pos_ < stop && !failed_) {
            EXPECT_EQ(t.end, -1) << "events after the end-of-track";
            // The file stores the distance from the previous event, so the absolute tick is a
            // running sum. It is updated for every kind of event, including the ones skipped
            // below.
            tick += vlq();
            int status = b_.at(pos_);
            if (status & 0x80)
                ++pos_;
            else
                status = running;  // running status: the data byte is read below
            if (status == 0xff) {
                // A meta event cancels running status, so a data byte straight after one is an
                // error rather than a continuation of the last channel message.
                running = 0;
                const int type = u8();
                const std::uint32_t length = vlq();
                std::string data;
                // The payload is consumed for every type, known or not, which keeps the reader in
                // step with the next event.
                for (std::uint32_t i = 0; i < length; ++i) data += static_cast<char>(u8());
                if (type == 0x03) t.name = data;
                // The length check guards the three indexes. The casts to unsigned char matter
                // because a plain char may be signed, and a byte of 0x80 or more would then spread
                // its sign bit over the result.
                if (type == 0x51 && length == 3)
                    t.tempo = (static_cast<unsigned char>(data[0]) << 16) | (static_cast<unsigned char>(data[1]) << 8) |
                              static_cast<unsigned char>(data[2]);
                if (type == 0x58) t.timeSignature = data;
                if (type == 0x06) t.markers.emplace_back(tick, data);
                if (type == 0x2f) t.end = tick;
                continue;
            }
            if (status == 0xf0 || status == 0xf7) {
                running = 0;
                // The right side is evaluated before pos_ is read for the addition, so the skip
                // starts after the length bytes themselves.
                pos_ += vlq();
                continue;
            }
            // Reached with zero when a data byte comes first in the track or right after an event
            // that cleared running status.
            if (!(status & 0x80)) {
                ADD_FAILURE() << "data byte without a status at " << pos_;
                failed_ = true;
                break;
            }
            running = status;
            const int kind = status & 0xf0, channel = status & 0x0f;
            const int a = u8();
            // Program change (0xc0) and channel pressure (0xd0) carry one data byte. Reading a
            // second would swallow the start of the next event.
            const int b = kind == 0xc0 || kind == 0xd0 ? 0 : u8();
            EXPECT_LT(a, 128);
            EXPECT_LT(b, 128);
            if (kind == 0xc0) t.programs.emplace_back(channel, a);
            // A note-on with velocity 0 counts as a note-off, so it falls through to the branch
            // below, which takes both forms.
            if (kind == 0x90 && b > 0) {
                // The writer never strikes a key that still sounds: a
                // synthesiser would cut one of the two.
                auto& queue = sounding[std::make_pair(channel, a)];
                EXPECT_TRUE(queue.empty()) << "key " << a << " struck again at tick " << tick;
                queue.push_back(t.notes.size());
                t.notes.push_back({channel, a, b, tick, -1});
            } else if (kind == 0x80 || kind == 0x90) {
                auto& queue = sounding[{channel, a}];
                if (queue.empty()) {
                    ADD_FAILURE() << "note-off without a note at tick " << tick;
                    continue;
                }
                // The oldest open note of this channel and key is closed first.
                t.notes[queue.front()].off = tick;
                queue.pop_front();
            }
        }
        // The last event must finish exactly where the chunk's declared size says, neither short
        // of it nor beyond.
        EXPECT_EQ(pos_, stop) << "track size";
        EXPECT_NE(t.end, -1) << "no end-of-track";
        for (const auto& n : t.notes) EXPECT_NE(n.off, -1) << "note " << n.key << " at " << n.on << " never ends";
        // Sorting has to wait until every note-off is handled, since the queues refer to notes by
        // their position in file order.
        std::sort(t.notes.begin(), t.notes.end());
        return t;
    }

    const std::vector<std::uint8_t>& b_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

MidiFile readMidi(const Project& project, const ExportPlan& plan) {
    return Reader(midiFile(project, plan)).read();
}

// ---- What the project says --------------------------------------------------

// Ticks from a pattern's start: steps in pairs of 48 ticks, the first of a
// pair lengthened by swing.
long long tickOf(int step, double swing) {
    // With swing 0.25, step 1 falls at llround(24 * 1.25) = 30 and step 3 at 48 + 30 = 78, while
    // even steps never move. A note's end goes through the same function, so an end on an odd step
    // is swung too.
    return 48LL * (step / 2) + (step % 2 ? std::llround(24 * (1 + swing)) : 0);
}

// lround takes halves away from zero, so 0.5 gives 63.5 and then 64. The lower bound of 1 matters
// because a note-on with velocity 0 would read as a note-off.
int velocityOf(double v) { return std::clamp(static_cast<int>(std::lround(v * 127)), 1, 127); }

// Each track's expected notes; `keyOf` maps a track (by index) to a fixed
// drum key, or -1 to keep pitches.
std::vector<std::vector<MidiNote>> expectedNotes(const Project& project, const ExportPlan& plan,
                                                 const std::vector<int>& channels, const std::vector<int>& drumKeys) {
    // One list per project track, in project order and empty for a track without notes. Mute and
    // solo are not looked at. Restrikes of a sounding key are not modelled either, so a test using
    // this must keep notes on one key from overlapping.
    std::vector<std::vector<MidiNote>> tracks(project.tracks.size());
    long long start = 0;
    for (const Pattern* pattern : plan.list) {
        for (std::size_t t = 0; t < project.tracks.size(); ++t) {
            const auto* notes = pattern->find(project.tracks[t].id);
            if (!notes) continue;
            for (const Note& n : *notes) {
                // A note cannot outlast its pattern: step 13 with length 8 in a 16-step pattern
                // ends at min(21, 16) = 16, which is tick 384.
                const int last = std::min(n.step + n.length, pattern->length);
                tracks[t].push_back({channels[t], drumKeys[t] >= 0 ? drumKeys[t] : n.pitch, velocityOf(n.velocity),
                                     start + tickOf(n.step, project.swing), start + tickOf(last, project.swing)});
            }
        }
        // Advances by the straight length. This agrees with tickOf(length) only for even lengths,
        // which all the fixtures here have.
        start += 24LL * pattern->length;
    }
    for (auto& t : tracks) std::sort(t.begin(), t.end());
    return tracks;
}

void expectNotes(const MidiFile& file, const std::vector<std::vector<MidiNote>>& expected) {
    // The file has one track more than the project: its first holds the tempo and markers, so
    // project track t is file track t + 1.
    ASSERT_EQ(file.tracks.size(), expected.size() + 1);
    for (std::size_t t = 0; t < expected.size(); ++t) {
        const auto& seen = file.tracks[t + 1].notes;
        // Sizes are settled first so that the index loop below stays inside both lists.
        ASSERT_EQ(seen.size(), expected[t].size()) << "track " << t;
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], expected[t][i]) << "track " << t << " note " << i;
    }
}

// Builds one 16-step pattern "A" with an empty note list for every track, and a song that plays it
// once. Tracks get the ids "t0", "t1" and so on, and a sample track's type is the id of its
// sample.
Project projectOf(const std::vector<std::string>& types, double swing = 0, int bpm = 120) {
    Project p;
    p.name = "Fixture";
    p.bpm = bpm;
    p.swing = swing;
    for (std::size_t i = 0; i < types.size(); ++i)
        p.tracks.push_back(Track{"t" + std::to_string(i), types[i], "Track " + std::to_string(i)});
    Pattern a;
    a.id = "A";
    a.length = 16;
    for (const Track& t : p.tracks) a.notes.push_back({t.id, {}});
    p.patterns.push_back(a);
    p.song = {"A"};
    return p;
}

// The pattern and the track's note list in it must already exist, as both lookups are dereferenced
// unchecked. Notes are appended in call order, so a test can hand the exporter notes that are not
// in time order.
void add(Project& p, std::string_view pattern, std::size_t track, int step, int pitch, int length, double velocity) {
    p.findPattern(pattern)->find(p.tracks[track].id)->push_back(Note{"n", step, pitch, length, velocity});
}

// Track names are translated: each test starts in English and leaves the
// language as it found it.
class Midi : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }
    void TearDown() override { setLanguage(before_); }
    // Initialised when the fixture is constructed, which is before SetUp changes the language.
    // GoogleTest makes a new fixture object for each test, so the value is taken afresh every
    // time.
    const std::string before_ = language();
};

// ---- Cases --------------------------------------------------------------------

TEST_F(Midi, HeaderTempoNamesAndEveryTrackEnded) {
    // Replaces the English set by SetUp, to show that a preset track name is translated while a
    // name the user typed is kept.
    setLanguage("id");
    Project p = projectOf({"hihat", "piano"}, 0, 90);
    p.name = "Lagu malam";
    p.tracks[0].name = "Closed hat";
    p.tracks[1].name = "Melodi";
    p.tracks[1].mute = true;  // written all the same
    add(p, "A", 1, 3, 64, 2, 0.5);
    const auto file = readMidi(p, exportPlan(p, ExportSource::Song, "A", 3));
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 96);
    ASSERT_EQ(file.tracks.size(), 3u);
    EXPECT_EQ(file.tracks[0].name, "Lagu malam");
    EXPECT_EQ(file.tracks[0].tempo, 666667);  // 60 s / 90
    // The explicit length makes this a four-byte comparison: 4 over 2 to the power 2, then 24
    // clocks a click and 8 thirty-seconds a quarter.
    EXPECT_EQ(file.tracks[0].timeSignature, std::string("\x04\x02\x18\x08", 4));
    EXPECT_TRUE(file.tracks[0].notes.empty());
    EXPECT_EQ(file.tracks[1].name, "Hi-hat tertutup");  // a preset's name, translated
    EXPECT_EQ(file.tracks[2].name, "Melodi");
    // The first track and the empty hi-hat track must also last the full three rounds, 1152 ticks,
    // not stop at their last event.
    for (const auto& t : file.tracks) EXPECT_EQ(t.end, 3 * 16 * 24) << t.name;
    // One note in the pattern, played three times.
    EXPECT_EQ(file.tracks[2].notes.size(), 3u);
}

TEST_F(Midi, DrumsOnChannelTenAtTheirGeneralMidiKeys) {
    const std::vector<std::string> types{"kick", "snare", "hihat", "openhat", "clap", "tom"};
    const std::vector<int> keys{36, 38, 42, 46, 39, 45};
    Project p = projectOf(types);
    for (std::size_t t = 0; t < types.size(); ++t) {
        add(p, "A", t, static_cast<int>(t), 50, 1, 0.0);  // pitch plays no part in a drum
        add(p, "A", t, 8 + static_cast<int>(t), 60, 2, 1.0);
    }
    add(p, "A", 0, 15, 36, 1, 0.5);
    const auto plan = exportPlan(p, ExportSource::Pattern, "A", 1);
    const auto file = readMidi(p, plan);
    // The parentheses make six entries of 9, one channel for each drum track. Braces would make
    // the two values 6 and 9.
    expectNotes(file, expectedNotes(p, plan, std::vector<int>(6, 9), keys));
    for (std::size_t t = 1; t < file.tracks.size(); ++t) EXPECT_TRUE(file.tracks[t].programs.empty());
    // Velocity 0 still sounds; 0.5 is 64.
    EXPECT_EQ(file.tracks[1].notes.front().velocity, 1);
    EXPECT_EQ(file.tracks[1].notes.back().velocity, 64);
}

TEST_F(Midi, MelodicTracksProgramsChannelsAndLengths) {
    Project p = projectOf({"piano", "kick", "epiano", "violin", "bass", "pluck", "pad", "bell", "sample_keys",
                           "sample_hit"});
    p.samples = {SampleInfo{"sample_keys", "Keys", "keys.wav", "audio/wav", 10, 1.0, 60, false},
                 SampleInfo{"sample_hit", "Hit", "hit.wav", "audio/wav", 10, 0.2, 57, true}};
    //                               piano kick ep vi ba pl pa be keys hit
    const std::vector<int> channels{0, 9, 1, 2, 3, 4, 5, 6, 7, 9};
    const std::vector<int> keys{-1, 36, -1, -1, -1, -1, -1, -1, -1, 57};
    for (std::size_t t = 0; t < p.tracks.size(); ++t) {
        add(p, "A", t, 0, 48 + static_cast<int>(t), 3, 0.7);
        add(p, "A", t, 4, 60, 1, 0.25);
        // Drum tracks are left out because both notes would land on one key at one tick and merge
        // into one, which expectedNotes does not do.
        if (channels[t] != 9) add(p, "A", t, 4, 67, 4, 0.9);  // a chord
        add(p, "A", t, 13, 72, 8, 0.6);                        // cut at the pattern's end
        // Ends at step 13, where the note above begins. On a drum track both have the same key, so
        // the note-off must be written before the note-on at that shared tick.
        add(p, "A", t, 7, 40 + static_cast<int>(t), 6, 1.0);   // over other notes
    }
    const auto plan = exportPlan(p, ExportSource::Pattern, "A", 1);
    const auto file = readMidi(p, plan);
    expectNotes(file, expectedNotes(p, plan, channels, keys));
    // An entry of -1 means the track must have no program change at all.
    const std::vector<int> programs{0, -1, 4, 40, 38, 46, 89, 8, 0, -1};
    for (std::size_t t = 0; t < programs.size(); ++t) {
        const auto& seen = file.tracks[t + 1].programs;
        if (programs[t] < 0) {
            EXPECT_TRUE(seen.empty()) << "track " << t;
        } else {
            ASSERT_EQ(seen.size(), 1u) << "track " << t;
            EXPECT_EQ(seen[0], std::make_pair(channels[t], programs[t])) << "track " << t;
        }
    }
    EXPECT_EQ(file.tracks[1].notes.back().off, 16 * 24);
}

// With 16 melodic tracks one must share: the one whose program an earlier
// track already has joins that track, and channel 10 stays the drums'.
TEST_F(Midi, MoreThanFifteenMelodicTracksShareByProgram) {
    std::vector<std::string> types{"piano", "epiano", "violin", "bass", "pluck", "pad", "bell"};
    while (types.size() < 15) types.push_back("sample_s" + std::to_string(types.size()));
    types.push_back("violin");
    Project p = projectOf(types);
    for (std::size_t i = 7; i < 15; ++i)
        p.samples.push_back(SampleInfo{types[i], "S", "s.wav", "audio/wav", 10, 1.0, 60, false});
    std::vector<int> channels;
    // Each track plays on a step of its own, so the two violins on one channel never sound
    // together.
    for (std::size_t t = 0; t < types.size(); ++t) add(p, "A", t, static_cast<int>(t), 60, 1, 0.7);
    // Gives 0 to 8 and then 10 to 15, leaving out 9. The second violin, added after the loop,
    // takes channel 2 from the first.
    for (int c = 0; c < 15; ++c) channels.push_back(c < 9 ? c : c + 1);
    channels.push_back(2);
    const auto plan = exportPlan(p, ExportSource::Pattern, "A", 1);
    const auto file = readMidi(p, plan);
    expectNotes(file, expectedNotes(p, plan, channels, std::vector<int>(16, -1)));
    EXPECT_EQ(file.tracks[16].programs, (std::vector<std::pair<int, int>>{{2, 40}}));
}

TEST_F(Midi, SwingMovesTheOffbeatsAsPlaybackDoes) {
    struct Case {
        double swing;
        int bpm;
        long long second, third, fourth;  // ticks of steps 1, 2 and 3
    };
    // The ticks are written out by hand as a check on tickOf itself. Swing 0.12 gives 26.88 and so
    // 27, and 0.6 gives 38.4 and so 38. Tempo varies as well, but must not change any tick.
    for (const Case c : {Case{0, 100, 24, 48, 72}, Case{0.25, 100, 30, 48, 78}, Case{0.12, 137, 27, 48, 75},
                         Case{0.6, 40, 38, 48, 86}}) {
        SCOPED_TRACE(c.swing);
        Project p = projectOf({"hihat", "pad"}, c.swing, c.bpm);
        for (int s = 0; s < 16; ++s) add(p, "A", 0, s, 42, 1, 0.7);
        add(p, "A", 1, 1, 60, 2, 0.7);  // from an offbeat over a downbeat
        add(p, "A", 1, 3, 62, 3, 0.7);
        const auto plan = exportPlan(p, ExportSource::Song, "A", 2);
        const auto file = readMidi(p, plan);
        expectNotes(file, expectedNotes(p, plan, {9, 0}, {42, -1}));
        const auto& hats = file.tracks[1].notes;
        ASSERT_EQ(hats.size(), 32u);
        EXPECT_EQ(std::make_tuple(hats[1].on, hats[2].on, hats[3].on), std::make_tuple(c.second, c.third, c.fourth));
        // Step 1 ends at the straight downbeat, so a swung note is shorter as well as later: with
        // swing 0.25 it runs from 30 to 48.
        EXPECT_EQ(hats[1].off, c.third);
        EXPECT_EQ(hats[17].on, 384 + c.second);  // the repeat lands the same
    }
}

TEST_F(Midi, TheSongInOrderWithRepeats) {
    Project p = projectOf({"kick", "bass", "piano"}, 0.2, 100);
    p.patterns[0].name = "Intro";
    Pattern b;
    b.id = "B";
    b.name = "Groove";
    b.length = 32;
    // Copied while the note lists are still empty. Each pattern then gets its own lists below, and
    // both must be in the project before add can find them.
    Pattern c = b;
    c.id = "C";
    c.name = "Break";
    c.length = 64;
    for (const Track& t : p.tracks) b.notes.push_back({t.id, {}}), c.notes.push_back({t.id, {}});
    p.patterns.push_back(b);
    p.patterns.push_back(c);
    p.song = {"A", "B", "A", "C"};
    add(p, "A", 0, 0, 36, 1, 0.9);
    add(p, "A", 1, 15, 40, 4, 0.5);  // cut where B begins
    add(p, "B", 1, 31, 43, 1, 0.4);
    add(p, "B", 2, 5, 70, 20, 0.8);
    add(p, "C", 2, 63, 71, 1, 1.0);
    add(p, "C", 0, 33, 36, 1, 0.6);
    const auto plan = exportPlan(p, ExportSource::Song, "A", 3);
    ASSERT_EQ(plan.list.size(), 12u);
    const auto file = readMidi(p, plan);
    expectNotes(file, expectedNotes(p, plan, {9, 0, 1}, {36, -1, -1}));
    // 128 steps make 3072 ticks a round, so the three rounds end at 9216.
    const long long round = 24 * (16 + 32 + 16 + 64);
    for (const auto& t : file.tracks) EXPECT_EQ(t.end, 3 * round);
    EXPECT_EQ(file.tracks[3].notes.back().off, 3 * round) << "C's last step ends the song";
    // Each section marked with its pattern's name where it starts.
    std::vector<std::pair<long long, std::string>> sections;
    for (int r = 0; r < 3; ++r)
        for (auto [at, name] : {std::pair<long long, std::string>{0, "Intro"}, {16, "Groove"}, {48, "Intro"}, {64, "Break"}})
            sections.emplace_back(r * round + 24 * at, name);
    EXPECT_EQ(file.tracks[0].markers, sections);
}

TEST_F(Midi, TheDemoProject) {
    Project p = makeProject(true);
    // Neither flag may change the result, as the expected notes below still cover every track.
    p.tracks[2].mute = true;
    p.tracks[3].solo = true;
    std::vector<int> channels, keys;
    const std::map<std::string, int> drums{{"kick", 36}, {"snare", 38}, {"hihat", 42},
                                           {"openhat", 46}, {"clap", 39}, {"tom", 45}};
    int melodic = 0;
    for (const Track& t : p.tracks) {
        const bool drum = drums.count(t.type) > 0;
        // The counter moves only for melodic tracks. It does not step over 9, so this holds for a
        // project with at most nine of them.
        channels.push_back(drum ? 9 : melodic++);
        keys.push_back(drum ? drums.at(t.type) : -1);
    }
    for (auto source : {ExportSource::Song, ExportSource::Pattern}) {
        // The song source follows the song list, while the pattern source plays the last pattern,
        // here twice.
        const auto plan = exportPlan(p, source, p.patterns.back().id, 2);
        const auto file = readMidi(p, plan);
        expectNotes(file, expectedNotes(p, plan, channels, keys));
        EXPECT_EQ(file.tracks[0].name, "Midnight sketches");
        EXPECT_EQ(file.tracks[0].tempo, 600000);
        std::size_t notes = 0;
        for (const auto& t : file.tracks) notes += t.notes.size();
        EXPECT_GT(notes, 50u);
    }
}

// A key struck again while it sounds ends there, so every note-off closes
// its own note; two strikes of one key at once become the louder one.
TEST_F(Midi, RestrikingASoundingKey) {
    Project p = projectOf({"kick", "piano"});
    add(p, "A", 0, 0, 36, 4, 0.5);
    add(p, "A", 0, 2, 36, 1, 0.6);
    add(p, "A", 1, 4, 60, 8, 0.3);
    add(p, "A", 1, 4, 60, 2, 0.9);
    add(p, "A", 1, 6, 60, 1, 0.5);
    add(p, "A", 1, 6, 64, 4, 0.5);
    const auto file = readMidi(p, exportPlan(p, ExportSource::Song, "A", 1));
    // Expected values are written by hand because expectedNotes does not cut notes. The first kick
    // would last to tick 96 but ends at 48, where step 2 strikes the same key.
    EXPECT_EQ(file.tracks[1].notes, (std::vector<MidiNote>{{9, 36, 64, 0, 48}, {9, 36, 76, 48, 72}}));
    // Of the two strikes at step 4 the one of velocity 0.9 remains, as 114. It ends at tick 144,
    // where step 6 strikes key 60 again, while key 64 is untouched and lasts its full four steps
    // to 240.
    EXPECT_EQ(file.tracks[2].notes,
              (std::vector<MidiNote>{{0, 60, 114, 96, 144}, {0, 60, 64, 144, 168}, {0, 64, 64, 144, 240}}));
}

TEST_F(Midi, AnEmptyPlanStillMakesAWholeFile) {
    Project p = projectOf({"kick"});
    // With no song there is nothing to play, yet the first track and the kick's track must both be
    // present and properly ended at tick 0.
    p.song.clear();
    const auto file = readMidi(p, exportPlan(p, ExportSource::Song, "A", 4));
    ASSERT_EQ(file.tracks.size(), 2u);
    for (const auto& t : file.tracks) {
        EXPECT_EQ(t.end, 0);
        EXPECT_TRUE(t.notes.empty());
    }
}

}  // namespace
}  // namespace tembrel::music
