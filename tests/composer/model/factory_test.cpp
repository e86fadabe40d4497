/*
 * Pins down what the factory functions produce: fresh ids, the demo and blank projects, tracks
 * built from an instrument type, and single notes. Both project tests go through the same two
 * helpers, one comparing the six standard tracks with a table and one checking that the note lists
 * of a pattern line up with the tracks. The demo test then fixes exact counts and chosen notes, so
 * a change to the demo content has to be matched here. The interface language is global, so the
 * test that switches it runs in a fixture that puts it back.
 */
#include "composer/model/factory.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "composer/i18n/i18n.h"
#include "composer/model/helpers.h"

namespace tembrel {
namespace {

// Accepts an x followed by 8 to 18 lowercase base-36 digits, up to nine from the first group and
// eight or nine from the second. regex_match has to cover the whole string, so an uppercase digit
// or trailing text fails.
bool isUid(const std::string& id) {
    static const std::regex form("x[0-9a-z]{0,9}[0-9a-z]{8,9}");
    return std::regex_match(id, form);
}

// TearDown also runs when an assertion ends the test early, so a failure while Indonesian is set
// does not leak into later tests of the same process.
class LanguageGuard : public ::testing::Test {
protected:
    void SetUp() override { saved_ = language(); }
    void TearDown() override { setLanguage(saved_); }
    std::string saved_;
};

struct TrackRow {
    const char* type;
    const char* name;
    double volume, pan, reverb;
};
// Order is part of the expectation, because rows are matched to tracks by index. The pans of the
// hihat and the violin belong to the project layout: makeTrack alone gives both types a pan of 0,
// as the MakeTrack test shows.
constexpr TrackRow SIX_TRACKS[] = {
    {"kick", "Kick 808", 0.7, 0, 0.06},     {"snare", "Snare", 0.7, 0, 0.06},
    {"hihat", "Closed hat", 0.42, 0.16, 0.06}, {"piano", "Studio piano", 0.7, 0, 0.22},
    {"violin", "Violin", 0.38, -0.2, 0.22}, {"bass", "Sub bass", 0.65, 0, 0},
};

// A failed ASSERT returns from this helper before the loop can index past the end, but the calling
// test carries on after it.
void expectSixTracks(const Project& p) {
    ASSERT_EQ(p.tracks.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const Track& t = p.tracks[i];
        const TrackRow& row = SIX_TRACKS[i];
        EXPECT_EQ(t.type, row.type);
        EXPECT_EQ(t.name, row.name);
        EXPECT_DOUBLE_EQ(t.volume, row.volume) << row.type;
        EXPECT_DOUBLE_EQ(t.pan, row.pan) << row.type;
        EXPECT_DOUBLE_EQ(t.reverb, row.reverb) << row.type;
        EXPECT_FALSE(t.mute);
        EXPECT_FALSE(t.solo);
        EXPECT_TRUE(isUid(t.id)) << t.id;
    }
}

// Every pattern has one list per track, in track order.
void expectListsInTrackOrder(const Project& p) {
    for (const auto& pat : p.patterns) {
        ASSERT_EQ(pat.notes.size(), p.tracks.size());
        for (std::size_t i = 0; i < p.tracks.size(); ++i) EXPECT_EQ(pat.notes[i].trackId, p.tracks[i].id);
    }
}

TEST(Uid, HasTheFormAndDiffers) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = uid();
        ASSERT_TRUE(isUid(id)) << id;
        seen.insert(id);
    }
    // A set drops repeats, so a size of 2000 means that no id came twice.
    EXPECT_EQ(seen.size(), 2000u);
    // Today's time is 8 base-36 digits; with nine random ones that is 18.
    EXPECT_EQ(uid().size(), 18u);
}

TEST(MakeProject, Demo) {
    const Project p = makeProject();
    EXPECT_EQ(p.app, "morvelle");
    EXPECT_EQ(p.version, 2);
    EXPECT_EQ(p.name, "Midnight sketches");
    EXPECT_EQ(p.bpm, 100);
    EXPECT_DOUBLE_EQ(p.swing, 0.12);
    EXPECT_DOUBLE_EQ(p.master, 0.75);
    EXPECT_TRUE(p.samples.empty());
    expectSixTracks(p);
    ASSERT_EQ(p.patterns.size(), 2u);
    expectListsInTrackOrder(p);

    const Pattern& a = p.patterns[0];
    const Pattern& b = p.patterns[1];
    EXPECT_EQ(a.name, "Pattern A");
    EXPECT_EQ(b.name, "Pattern B");
    EXPECT_EQ(a.length, 32);
    EXPECT_EQ(b.length, 32);
    // 49 is the sum of the per-track counts below: 7 + 4 + 16 + 12 + 5 + 5. B repeats the 33 notes
    // of hihat, piano and bass and has 4 for the violin, which leaves 13 for kick and snare
    // against 11 in A.
    EXPECT_EQ(a.noteCount(), 49u);
    EXPECT_EQ(b.noteCount(), 50u);
    // The song holds pattern ids rather than copies, so A can stand in it three times.
    EXPECT_EQ(p.song, (std::vector<std::string>{a.id, a.id, b.id, a.id}));
    EXPECT_NE(a.id, b.id);

    const std::size_t counts[] = {7, 4, 16, 12, 5, 5};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a.notes[i].notes.size(), counts[i]) << i;

    // Spot checks of the content: hats alternate loud and soft, the piano's
    // first chord spreads upward, B's additions come last.
    EXPECT_DOUBLE_EQ(a.notes[2].notes[0].velocity, 0.72);
    EXPECT_DOUBLE_EQ(a.notes[2].notes[1].velocity, 0.48);
    const auto& piano = a.notes[3].notes;
    const Note expected[] = {{"", 0, 60, 3, 0.64}, {"", 2, 63, 3, 0.58}, {"", 4, 67, 3, 0.52}, {"", 24, 58, 3, 0.64}};
    for (std::size_t i : {0u, 1u, 2u}) {
        EXPECT_EQ(piano[i].step, expected[i].step);
        EXPECT_EQ(piano[i].pitch, expected[i].pitch);
        EXPECT_EQ(piano[i].length, 3);
        // EXPECT_DOUBLE_EQ would let a difference of one unit in the last place through, so the
        // comparison has to be exact here.
        EXPECT_EQ(piano[i].velocity, expected[i].velocity);  // exactly 0.58, not 0.5800000000000001
    }
    EXPECT_EQ(piano[9].step, 24);
    EXPECT_EQ(piano[9].pitch, 58);
    EXPECT_EQ(a.notes[4].notes.back().step, 30);
    EXPECT_EQ(a.notes[5].notes[2].pitch, 32);

    EXPECT_EQ(b.notes[0].notes.back().step, 27);
    EXPECT_DOUBLE_EQ(b.notes[0].notes.back().velocity, 0.65);
    EXPECT_EQ(b.notes[1].notes.back().step, 31);
    ASSERT_EQ(b.notes[4].notes.size(), 4u);
    EXPECT_EQ(b.notes[4].notes[3].pitch, 70);
    EXPECT_EQ(b.notes[4].notes[3].length, 8);
    for (std::size_t i : {2u, 3u, 5u}) {
        ASSERT_EQ(a.notes[i].notes.size(), b.notes[i].notes.size());
        for (std::size_t n = 0; n < a.notes[i].notes.size(); ++n) {
            // Ids must differ between the patterns, so the copy takes over A's id and the equality
            // then covers the remaining fields.
            Note copy = b.notes[i].notes[n];
            copy.id = a.notes[i].notes[n].id;
            EXPECT_EQ(copy, a.notes[i].notes[n]);
        }
    }

    // Every note fits its pattern and every id is fresh.
    std::set<std::string> ids;
    for (const auto& pat : p.patterns)
        for (const auto& list : pat.notes)
            for (const auto& n : list.notes) {
                EXPECT_TRUE(isUid(n.id)) << n.id;
                // insert reports false for an id already in the set, which names the repeated id;
                // the total below would only show that one is missing.
                EXPECT_TRUE(ids.insert(n.id).second) << n.id;
                EXPECT_GE(n.step, 0);
                // step + length is the first step after the note, so a note of length 2 at step 30
                // ends at 32 and still fits.
                EXPECT_LE(n.step + n.length, pat.length);
                EXPECT_GE(n.pitch, MIN_PITCH);
                EXPECT_LE(n.pitch, MAX_PITCH);
            }
    EXPECT_EQ(ids.size(), 99u);
}

TEST_F(LanguageGuard, BlankProjectIsNamedInTheCurrentLanguage) {
    // The first entry spells out its type and the braced one after it is converted to that type.
    for (const auto& [lang, name] : {std::pair{"en", "Untitled session"}, {"id", "Sesi tanpa judul"}}) {
        setLanguage(lang);
        const Project p = makeProject(false);
        EXPECT_EQ(p.name, name);
        expectSixTracks(p);
        expectListsInTrackOrder(p);
        ASSERT_EQ(p.patterns.size(), 1u);
        EXPECT_EQ(p.patterns[0].name, "Pattern A");
        EXPECT_EQ(p.patterns[0].length, 32);
        EXPECT_EQ(p.patterns[0].noteCount(), 0u);
        // Even a blank project has one pattern and a song that plays it, so lookups that fall back
        // to the first pattern have one to find.
        EXPECT_EQ(p.song, std::vector<std::string>{p.patterns[0].id});
    }
}

TEST(MakeTrack, MixerValuesFollowTheInstrument) {
    Project p = makeProject(false);
    // The last field marks a drum sound. It is why Snap expects the 0.06 reverb of the drums and
    // Rhodes C the 0.22 of the melodic instruments.
    p.samples.push_back({"sample_xdrum", "Snap", "snap.wav", "audio/wav", 100, 0.5, 60, true});
    p.samples.push_back({"sample_xkeys", "Rhodes C", "rhodes.wav", "audio/wav", 100, 2, 48, false});
    struct Case {
        const char* type;
        const char* name;
        double volume, reverb;
    };
    for (const Case& c : {
             Case{"openhat", "Open hat", 0.7, 0.06},
             {"hihat", "Closed hat", 0.42, 0.06},
             {"violin", "Violin", 0.38, 0.22},
             {"bass", "Sub bass", 0.65, 0},
             {"pad", "Dream pad", 0.7, 0.22},
             {"sample_xdrum", "Snap", 0.7, 0.06},
             {"sample_xkeys", "Rhodes C", 0.7, 0.22},
             // Unknown types become a piano-named track but keep their type.
             {"theremin", "Studio piano", 0.7, 0.22},
         }) {
        const Track t = makeTrack(p, c.type);
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.name, c.name) << c.type;
        EXPECT_DOUBLE_EQ(t.volume, c.volume) << c.type;
        EXPECT_DOUBLE_EQ(t.reverb, c.reverb) << c.type;
        EXPECT_DOUBLE_EQ(t.pan, 0);
    }
}

TEST(MakeNote, DefaultsAndFreshIds) {
    const Note a = makeNote(3, 61);
    const Note b = makeNote(3, 61, 4, 0.4);
    EXPECT_EQ(a.length, 1);
    EXPECT_DOUBLE_EQ(a.velocity, 0.7);
    EXPECT_EQ(b.length, 4);
    EXPECT_DOUBLE_EQ(b.velocity, 0.4);
    EXPECT_NE(a.id, b.id);
}

}  // namespace
}  // namespace tembrel
