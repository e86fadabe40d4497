/*
 * Exercises undo, redo and autosave through the composer's public operations, using tempo changes
 * and step toggles as cheap ways to record a step. At most 60 steps are kept, and a new change
 * discards what could be redone. Autosave hangs on the manual timers: each recorded change starts
 * a wait of 450 ms afresh, and time passes only through advance. Moving the selection or the view
 * neither records nor saves.
 */
#include <gtest/gtest.h>

#include "composer/i18n/i18n.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }
    Rig rig;
    // Members are initialised in declaration order, so rig has to stay above this reference.
    Composer& c = rig.c();
};

TEST_F(HistoryTest, SixtyOneChangesLeaveSixtyUndoable) {
    const Project start = c.project();
    // The tempos run from 41 to 101 and each differs from the one before, starting from the demo's
    // 100; an unchanged tempo would record nothing.
    for (int i = 0; i < 61; ++i) c.changeTempo(41 + i);
    EXPECT_EQ(c.history().undoDepth(), 60u);
    for (int i = 0; i < 60; ++i) c.restoreHistory(true);
    // The oldest step was dropped: the tempo of the first change remains.
    EXPECT_EQ(c.project().bpm, 41);
    EXPECT_NE(c.project(), start);
    const auto toasts = rig.view.toasts.size();
    const auto stops = rig.playback.stops;
    c.restoreHistory(true);
    EXPECT_EQ(rig.view.toasts.size(), toasts) << "an empty undo stack shows nothing";
    EXPECT_EQ(rig.playback.stops, stops) << "an empty undo stack does nothing";
    EXPECT_FALSE(rig.view.canUndo);
    EXPECT_TRUE(rig.view.canRedo);
    // Undoing moves steps to the redo side instead of dropping them, so the sum stays 60.
    EXPECT_EQ(c.history().undoDepth() + c.history().redoDepth(), 60u);
}

TEST_F(HistoryTest, UndoAndRedoRestoreExactly) {
    const Project before = c.project();
    c.toggleStep(c.project().tracks[0].id, 1);
    c.addPattern(true);
    const Project after = c.project();
    c.restoreHistory(true);
    c.restoreHistory(true);
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(rig.view.lastToast(), "Change undone");
    c.restoreHistory(false);
    c.restoreHistory(false);
    EXPECT_EQ(c.project(), after);
    EXPECT_EQ(rig.view.lastToast(), "Change redone");
    // The selection of a pattern that the undo removed falls back to the first.
    c.restoreHistory(true);
    EXPECT_EQ(c.editor().selectedPattern, c.project().patterns.front().id);
}

TEST_F(HistoryTest, NewChangeAfterUndoEmptiesRedo) {
    c.changeTempo(120);
    c.changeTempo(130);
    c.restoreHistory(true);
    EXPECT_TRUE(rig.view.canRedo);
    // A change of another kind than the undone ones, to show that any recorded step clears redo.
    c.toggleMute(c.project().tracks[1].id);
    EXPECT_FALSE(rig.view.canRedo);
    EXPECT_FALSE(c.history().canRedo());
    const Project now = c.project();
    c.restoreHistory(false);
    EXPECT_EQ(c.project(), now);
}

TEST_F(HistoryTest, UndoStopsPlaybackKeepsEditorStateAndAutosaves) {
    c.chooseTrack(c.project().tracks[5].id);  // bass: octave 2
    c.changeTempo(150);
    rig.playback.playing = true;
    c.restoreHistory(true);
    EXPECT_FALSE(rig.playback.playing);
    // The octave belongs to the editor state, not to the project, so undo leaves it alone.
    EXPECT_EQ(c.editor().octave, 2);
    EXPECT_EQ(c.editor().selectedTrack, c.project().tracks[5].id);
    rig.timers.advance(450);
    // The undo restarts the wait begun by changeTempo, so one save follows, and it holds the
    // restored tempo.
    ASSERT_EQ(rig.store.saved.size(), 1u);
    EXPECT_EQ(rig.store.saved.back().bpm, 100);
}

TEST_F(HistoryTest, AutosaveWritesOnce450msAfterTheLastOfABurst) {
    const std::string track = c.project().tracks[0].id;
    c.toggleStep(track, 1);
    EXPECT_EQ(rig.view.saveStatus, "Saving on device…");
    rig.timers.advance(300);
    c.toggleStep(track, 2);
    rig.timers.advance(300);
    c.toggleStep(track, 3);
    // The toggles fall at 0, 300 and 600 ms, so the save is due at 600 + 450 = 1050. This stops at
    // 1049.
    rig.timers.advance(449);
    EXPECT_TRUE(rig.store.saved.empty());
    rig.timers.advance(1);
    ASSERT_EQ(rig.store.saved.size(), 1u);
    EXPECT_EQ(rig.store.saved[0], c.project());
    rig.timers.advance(5000);
    EXPECT_EQ(rig.store.saved.size(), 1u);
}

TEST_F(HistoryTest, OperationsThatRecordNothingSaveNothing) {
    c.chooseTrack(c.project().tracks[2].id);
    c.choosePattern(c.project().patterns[1].id);
    c.setOctave(5);
    c.setNoteLength(8);
    c.chooseClip(2);
    c.changeTempo(100);  // unchanged
    rig.timers.advance(1000);
    EXPECT_TRUE(rig.store.saved.empty());
    EXPECT_FALSE(c.history().canUndo());
}

}  // namespace
}  // namespace tembrel::testing
