// Two roads into the project that no control starts: an agent's validated
// edit, and a change of interface language.

#include <gtest/gtest.h>

#include <algorithm>

#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

// Demo layout: tracks kick, snare, hihat, piano (selected), violin, bass;
// patterns A (selected) and B.
class OutsideEdits : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }

    // What the view and the edges saw from here on.
    void forgetCalls() {
        rig.view.renders.clear();
        rig.view.toasts.clear();
        rig.store.saved.clear();
        rig.playback.stops = 0;
        rig.playback.graphUpdates = 0;
    }

    Rig rig;
    Composer& c = rig.c();
};

TEST_F(OutsideEdits, AgentEditIsOneUndoStepThatShowsWhatItWrote) {
    c.setOctave(4);
    const std::string bass = c.project().tracks[5].id;
    const std::string patternB = c.project().patterns[1].id;
    c.pressNote(c.project().patterns[0].notes[3].notes[0].id, false);
    c.releaseNote();
    ASSERT_TRUE(c.editor().focusedNote);
    const Project before = c.project();
    const auto generation = c.projectGeneration();
    Project edited = before;
    edited.patterns[1].notes[5].notes = {makeNote(0, 40, 4, 0.7), makeNote(8, 43, 2, 1)};
    rig.playback.playing = true;
    forgetCalls();

    c.applyAgentEdit(edited, patternB, bass);

    EXPECT_EQ(c.project(), edited);
    EXPECT_GT(c.projectGeneration(), generation);
    EXPECT_EQ(c.history().undoDepth(), 1u);
    EXPECT_TRUE(rig.view.canUndo);
    EXPECT_FALSE(rig.playback.playing);
    EXPECT_EQ(c.editor().selectedPattern, patternB);
    EXPECT_EQ(c.editor().selectedTrack, bass);
    EXPECT_FALSE(c.editor().focusedNote);
    EXPECT_EQ(c.editor().octave, 4) << "written notes may lie outside the visible rows";
    EXPECT_NE(std::find(rig.view.renders.begin(), rig.view.renders.end(), View::All), rig.view.renders.end());
    EXPECT_GT(rig.playback.graphUpdates, 0);
    EXPECT_TRUE(rig.view.toasts.empty());

    rig.timers.advance(Composer::AUTOSAVE_DELAY_MS - 1);
    EXPECT_TRUE(rig.store.saved.empty());
    rig.timers.advance(1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    EXPECT_EQ(rig.store.saved[0], edited);

    c.restoreHistory(true);
    EXPECT_EQ(c.project(), before);
    c.restoreHistory(false);
    EXPECT_EQ(c.project(), edited);
}

// The edit replaces the very list a note drag is moving in.
TEST_F(OutsideEdits, AgentEditEndsANoteDragInProgress) {
    const auto added = c.addNote(3, 0);
    ASSERT_TRUE(added);
    Project edited = c.project();
    c.applyAgentEdit(edited, c.editor().selectedPattern, c.editor().selectedTrack);
    c.dragNote(2, 1);
    c.releaseNote();
    EXPECT_EQ(c.project(), edited);
    EXPECT_EQ(c.history().undoDepth(), 2u);  // the added note, then the edit
}

TEST_F(OutsideEdits, LanguageChangeRedrawsAndSavesAtOnceRecordingNothing) {
    c.changeTempo(128);  // its autosave is still waiting
    const Project before = c.project();
    const auto generation = c.projectGeneration();
    rig.playback.playing = true;
    forgetCalls();

    setLanguage("id");
    c.languageChanged();

    EXPECT_EQ(rig.view.renders, std::vector<View>{View::All});
    ASSERT_EQ(rig.store.saved.size(), 1u) << "saved without waiting";
    EXPECT_EQ(rig.store.saved[0], before);
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(c.projectGeneration(), generation);
    EXPECT_EQ(c.history().undoDepth(), 1u);
    EXPECT_TRUE(rig.playback.playing);
    EXPECT_EQ(rig.playback.stops, 0);
    EXPECT_EQ(rig.playback.graphUpdates, 0);
    EXPECT_TRUE(rig.view.toasts.empty());

    rig.timers.advance(Composer::AUTOSAVE_DELAY_MS);  // the edit's own wait still ends in a save
    EXPECT_EQ(rig.store.saved.size(), 2u);
}

}  // namespace
}  // namespace tembrel::testing
