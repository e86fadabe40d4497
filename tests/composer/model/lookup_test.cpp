/*
 * Tests the read side of the model: pitch names, clamping and escaping, resolving an instrument
 * type, translated names, and the lookups that lead from an editor selection to a track, a pattern
 * or a note list. Fallback is the recurring rule: an unknown type gives the piano, and a selection
 * that no longer exists gives the first track or pattern. Some lookup tests compare addresses
 * rather than values, because the result must be the project's own object for an edit to reach it.
 * Tests that switch the global language use the fixture that restores it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "composer/i18n/i18n.h"
#include "composer/model/editor_state.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/model/instruments.h"

namespace tembrel {
namespace {

class WithLanguage : public ::testing::Test {
protected:
    void SetUp() override { saved_ = language(); }
    void TearDown() override { setLanguage(saved_); }
    std::string saved_;
};

TEST(PitchName, SharpsAndOctaves) {
    struct Case {
        int midi;
        const char* name;
    };
    // The octave is midi / 12 - 1, so 60 gives C4 and the twelve pitches below 12 fall in octave
    // -1.
    for (const Case& c : {Case{24, "C1"}, {48, "C3"}, {60, "C4"}, {61, "C\u266F4"}, {70, "A\u266F4"},
                          {71, "B4"}, {96, "C7"}, {11, "B-1"}, {0, "C-1"}})
        EXPECT_EQ(pitchName(c.midi), c.name) << c.midi;
}

TEST(Helpers, ClampAndEsc) {
    EXPECT_EQ(clamp(1.5, 0, 1), 1);
    EXPECT_EQ(clamp(-2, -1, 1), -1);
    EXPECT_EQ(clamp(0.3, 0, 1), 0.3);
    // NaN comes out as NaN, so clamp does not replace a check for invalid numbers; infinity is cut
    // to the bound like a finite value.
    EXPECT_TRUE(std::isnan(clamp(std::numeric_limits<double>::quiet_NaN(), 0, 1)));
    EXPECT_EQ(clamp(std::numeric_limits<double>::infinity(), 0, 1), 1);
    // An ampersand that a replacement brings in is not escaped again: < becomes &lt; and not
    // &amp;lt;.
    EXPECT_EQ(esc("<b a=\"1\">Tom & Jerry's</b>"), "&lt;b a=&quot;1&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;");
    EXPECT_EQ(esc("Piano \u266F"), "Piano \u266F");
}

TEST_F(WithLanguage, InstrumentResolvesPresetSampleOrPiano) {
    setLanguage("en");
    Project p = makeProject(false);
    p.samples.push_back({"sample_xa", "Snap", "snap.wav", "audio/wav", 10, 1.25, 60, true});
    p.samples.push_back({"sample_xb", "Keys", "keys.wav", "audio/wav", 10, 0.125, 61, false});

    EXPECT_EQ(instrument(p, "violin").name, "Violin");
    // The result carries the type piano, not the one asked for. makeTrack differs here: it keeps
    // the unknown type and borrows only the piano's name.
    EXPECT_EQ(instrument(p, "nothing").type, "piano");
    EXPECT_EQ(instrument(p, "").name, "Studio piano");
    EXPECT_EQ(instrument(p, "sample_missing").type, "piano");

    const Instrument drum = instrument(p, "sample_xa");
    EXPECT_EQ(drum.type, "sample_xa");
    EXPECT_EQ(drum.name, "Snap");
    EXPECT_EQ(drum.sub, "One-shot \u00B7 1.25s");
    EXPECT_EQ(drum.group, "Sampel saya");
    EXPECT_EQ(drum.icon, "drum");
    EXPECT_EQ(drum.color, "#e6964a");
    EXPECT_TRUE(drum.drum);
    EXPECT_EQ(drum.pitch, 60);

    const Instrument keys = instrument(p, "sample_xb");
    // 0.125 is exact in binary, so this is a real tie. Rounding half to even, as printf commonly
    // does, would give 0.12 instead.
    EXPECT_EQ(keys.sub, "C\u266F4 \u00B7 0.13s");  // a tie rounds up
    EXPECT_EQ(keys.icon, "wave");
    EXPECT_EQ(keys.color, "#d1b16b");
    EXPECT_FALSE(keys.drum);
    EXPECT_EQ(keys.pitch, 61);

    setLanguage("id");
    EXPECT_EQ(instrument(p, "sample_xa").sub, "Sekali putar \u00B7 1.25s");
    // sampleInstrument searches the project's samples only, so a preset type finds nothing.
    EXPECT_FALSE(sampleInstrument(p, "kick").has_value());

    const auto all = allInstruments(p);
    // 13 presets come first, ending with the bell at index 12, and the two samples follow in
    // project order.
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all.front().type, "kick");
    EXPECT_EQ(all[12].type, "bell");
    EXPECT_EQ(all[14].type, "sample_xb");
}

// A name is translated only while it equals the stored name of the track's own preset. The renamed
// hat and the kick called Closed hat therefore stay as typed in Indonesian, and so do sample names
// that happen to match a preset.
TEST_F(WithLanguage, NamesTranslateOnlyPresetNames) {
    Track hat{"t1", "hihat", "Closed hat"};
    Track renamed{"t2", "hihat", "My hat"};
    Track kick{"t3", "kick", "Kick 808"};
    Track wrongPreset{"t4", "kick", "Closed hat"};  // another preset's name is user data here
    Track sample{"t5", "sample_x", "Violin"};
    Instrument piano = findPreset("piano")->toInstrument();
    Instrument sampleInst;
    sampleInst.type = "sample_x";
    sampleInst.name = "Studio piano";
    struct Case {
        const char* lang;
        std::string hat, renamed, kick, wrongPreset, sample, piano, sampleInst;
    };
    for (const Case& c : {Case{"id", "Hi-hat tertutup", "My hat", "Kick 808", "Closed hat", "Violin", "Piano studio", "Studio piano"},
                          Case{"en", "Closed hat", "My hat", "Kick 808", "Closed hat", "Violin", "Studio piano", "Studio piano"}}) {
        setLanguage(c.lang);
        EXPECT_EQ(trackName(hat), c.hat);
        EXPECT_EQ(trackName(renamed), c.renamed);
        EXPECT_EQ(trackName(kick), c.kick);
        EXPECT_EQ(trackName(wrongPreset), c.wrongPreset);
        EXPECT_EQ(trackName(sample), c.sample);
        EXPECT_EQ(instrumentName(piano), c.piano);
        EXPECT_EQ(instrumentName(sampleInst), c.sampleInst);
    }
}

TEST(EditorState, StartsOnTheDemoPianoAndPatternA) {
    const Project demo = makeProject();
    const EditorState e = startEditorState(demo);
    EXPECT_EQ(e.selectedTrack, demo.tracks[3].id);
    EXPECT_EQ(track(demo, e).type, "piano");
    EXPECT_EQ(e.selectedPattern, demo.patterns[0].id);
    EXPECT_EQ(e.editTab, EditTab::Piano);
    EXPECT_EQ(e.octave, 3);
    EXPECT_EQ(e.noteLength, 2);
    EXPECT_DOUBLE_EQ(e.noteVelocity, 0.7);
    EXPECT_FALSE(e.focusedNote);
    EXPECT_EQ(e.mode, PlayMode::Pattern);
    EXPECT_TRUE(e.loop);
    EXPECT_FALSE(e.metronome);
}

TEST(EditorState, LookupsFallBackToTheFirst) {
    Project p = makeProject();
    EditorState e = startEditorState(p);
    e.selectedPattern = p.patterns[1].id;
    // Comparing addresses proves that the lookup returns the element inside the project and not a
    // copy.
    EXPECT_EQ(&pattern(p, e), &p.patterns[1]);
    EXPECT_EQ(&track(p, e), &p.tracks[3]);
    e.selectedPattern = "gone";
    e.selectedTrack = "gone";
    EXPECT_EQ(&pattern(p, e), &p.patterns[0]);
    EXPECT_EQ(&track(p, e), &p.tracks[0]);
}

// After a restore, the demo's selection does not exist in the new project.
TEST(EditorState, EnsureSelectionRepairsAndClearsFocus) {
    const Project demo = makeProject();
    EditorState e = startEditorState(demo);
    e.octave = 5;
    e.focusedNote = demo.patterns[0].notes[3].notes[0].id;

    Project restored = makeProject(false);
    restored.tracks.insert(restored.tracks.begin(), restored.tracks[5]);  // a bass first
    // The inserted copy still has the original bass's id. It needs its own, or a lookup by id
    // could not tell the two tracks apart.
    restored.tracks[0].id = "bass-first";
    ensureSelection(restored, e);
    EXPECT_EQ(e.selectedTrack, "bass-first");
    EXPECT_EQ(e.selectedPattern, restored.patterns[0].id);
    EXPECT_FALSE(e.focusedNote);
    // The repair touches selection and focus only; the octave chosen by the user survives.
    EXPECT_EQ(e.octave, 5);

    // A valid selection is kept; the focus still goes.
    Project two = makeProject();
    e = startEditorState(two);
    e.selectedPattern = two.patterns[1].id;
    // No note has this id and both selections are valid, which shows that the focus is cleared
    // unconditionally.
    e.focusedNote = "n";
    ensureSelection(two, e);
    EXPECT_EQ(e.selectedPattern, two.patterns[1].id);
    EXPECT_EQ(e.selectedTrack, two.tracks[3].id);
    EXPECT_FALSE(e.focusedNote);
}

TEST(NotesFor, ReturnsTheListOrInsertsItInTrackOrder) {
    Project p = makeProject();
    Pattern& a = p.patterns[0];
    EXPECT_EQ(&notesFor(p, a, p.tracks[3].id), &a.notes[3].notes);
    EXPECT_EQ(notesFor(p, a, p.tracks[3].id).size(), 12u);

    // The higher index goes first; erasing index 0 before it would shift the hihat's list down to
    // index 1.
    a.notes.erase(a.notes.begin() + 2);
    a.notes.erase(a.notes.begin());  // lists of tracks 0 and 2 gone
    // The next notesFor call inserts into the same vector and may move its elements, so this
    // reference must not be used after it.
    auto& hat = notesFor(p, a, p.tracks[2].id);
    EXPECT_TRUE(hat.empty());
    notesFor(p, a, p.tracks[0].id).push_back(makeNote(0, 36));
    ASSERT_EQ(a.notes.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a.notes[i].trackId, p.tracks[i].id);
    EXPECT_EQ(a.notes[0].notes.size(), 1u);
}

// A track sounds when it is not muted and, as soon as some track is soloed, only if it is soloed
// itself. Mute beats solo, and several soloed tracks sound together.
TEST(Audible, MuteAndSolo) {
    Project p = makeProject(false);
    EXPECT_TRUE(audible(p, p.tracks[0]));
    p.tracks[0].mute = true;
    EXPECT_FALSE(audible(p, p.tracks[0]));
    p.tracks[1].solo = true;
    EXPECT_TRUE(audible(p, p.tracks[1]));
    EXPECT_FALSE(audible(p, p.tracks[2]));
    p.tracks[0].solo = true;  // soloed but muted
    EXPECT_FALSE(audible(p, p.tracks[0]));
    p.tracks[2].solo = true;
    EXPECT_TRUE(audible(p, p.tracks[2]));
}

}  // namespace
}  // namespace tembrel
