// A live take's notes on the composer's one edit road: one undo step per
// take, overdub rules, refusals that change nothing, and the note limits.

#include <gtest/gtest.h>

#include "composer/i18n/i18n.h"
#include "composer/ops/take.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

// Demo layout: tracks kick, snare, hihat, piano, violin, bass; pattern A (32 steps).
struct TakeRig : Rig {
    TakeRig() {
        setLanguage("en");
        pattern = c().project().patterns[0].id;
        kick = c().project().tracks[0].id;
        piano = c().project().tracks[3].id;
        c().clearTrack();  // the piano's list in pattern A, so its notes are the take's
        base = c().history().undoDepth();
    }
    const std::vector<Note>& list(const std::string& track) const {
        return *composer->project().patterns[0].find(track);
    }
    ComposerTake take{c()};
    std::string pattern, kick, piano;
    std::size_t base = 0;
};

TEST(ComposerTake, ATakeIsOneUndoStepAndEveryLandingIsReported) {
    TakeRig rig;
    const Project before = rig.c().project();
    const auto renders = rig.view.renders.size();
    const TakeResult a = rig.take.addTakeNote({rig.pattern, rig.piano, 4, 60, 1, 0.5});
    ASSERT_EQ(a.landing, TakeLanding::Added);
    rig.take.setTakeNoteLength(rig.pattern, rig.piano, a.noteId, 3);
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.piano, 8, 64, 1, 0.9}).landing, TakeLanding::Added);
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.kick, 12, 36, 1, 1}).landing, TakeLanding::Added);
    EXPECT_GE(rig.view.renders.size(), renders + 4) << "each landing reports the change";
    EXPECT_EQ(rig.c().history().undoDepth(), rig.base + 1);
    ASSERT_EQ(rig.list(rig.piano).size(), 2u);
    EXPECT_EQ(rig.list(rig.piano)[0].step, 4);
    EXPECT_EQ(rig.list(rig.piano)[0].length, 3);
    EXPECT_EQ(rig.list(rig.piano)[0].velocity, 0.5);

    rig.take.endTake();
    rig.c().restoreHistory(true);
    EXPECT_EQ(rig.c().project(), before);
    // The next take is a step of its own.
    rig.c().restoreHistory(false);
    rig.take.addTakeNote({rig.pattern, rig.piano, 20, 62, 1, 0.5});
    EXPECT_EQ(rig.c().history().undoDepth(), rig.base + 2);
}

TEST(ComposerTake, AnEditBetweenTwoNotesOfATakeKeepsEachUndoableOnItsOwn) {
    TakeRig rig;
    rig.take.addTakeNote({rig.pattern, rig.piano, 0, 60, 1, 0.5});
    rig.c().toggleMute(rig.kick);
    rig.take.addTakeNote({rig.pattern, rig.piano, 2, 62, 1, 0.5});
    rig.c().restoreHistory(true);  // the second note only
    EXPECT_EQ(rig.list(rig.piano).size(), 1u);
    EXPECT_TRUE(rig.c().project().tracks[0].mute);
    rig.c().restoreHistory(true);
    EXPECT_FALSE(rig.c().project().tracks[0].mute);
    EXPECT_EQ(rig.list(rig.piano).size(), 1u);
    rig.c().restoreHistory(true);
    EXPECT_TRUE(rig.list(rig.piano).empty());
}

TEST(ComposerTake, OverdubRules) {
    TakeRig rig;
    rig.take.addTakeNote({rig.pattern, rig.piano, 4, 60, 2, 0.5});
    // A melodic note on the same step and pitch: that one takes the new values.
    const TakeResult again = rig.take.addTakeNote({rig.pattern, rig.piano, 4, 60, 1, 0.9});
    EXPECT_EQ(again.landing, TakeLanding::Updated);
    ASSERT_EQ(rig.list(rig.piano).size(), 1u);
    EXPECT_EQ(rig.list(rig.piano)[0].velocity, 0.9);
    EXPECT_EQ(rig.list(rig.piano)[0].id, again.noteId);
    // Another pitch on that step is a chord.
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.piano, 4, 64, 1, 0.9}).landing, TakeLanding::Added);
    // A drum step that already sounds (the demo's kick on 0) stays as it is,
    // whatever the pitch; a drum note is one step long.
    const Project before = rig.c().project();
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.kick, 0, 50, 4, 0.2}).landing, TakeLanding::Kept);
    EXPECT_EQ(rig.c().project(), before);
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.kick, 1, 36, 4, 0.2}).landing, TakeLanding::Added);
    EXPECT_EQ(std::count_if(rig.list(rig.kick).begin(), rig.list(rig.kick).end(),
                            [](const Note& n) { return n.step == 1 && n.length == 1; }),
              1);
}

TEST(ComposerTake, RefusedNotesChangeAndRecordNothing) {
    TakeRig rig;
    const Project before = rig.c().project();
    for (const TakeNote& n : {TakeNote{"gone", rig.piano, 0, 60, 1, 0.5}, TakeNote{rig.pattern, "gone", 0, 60, 1, 0.5},
                              TakeNote{rig.pattern, rig.piano, 32, 60, 1, 0.5},
                              TakeNote{rig.pattern, rig.piano, -1, 60, 1, 0.5},
                              TakeNote{rig.pattern, rig.piano, 0, 97, 1, 0.5},
                              TakeNote{rig.pattern, rig.piano, 0, 60, 1, 0.01}})
        EXPECT_EQ(rig.take.addTakeNote(n).landing, TakeLanding::Refused) << n.patternId << " " << n.step;
    EXPECT_EQ(rig.c().project(), before);
    EXPECT_EQ(rig.c().history().undoDepth(), rig.base);
}

TEST(ComposerTake, LengthsAreCutAtThePatternsEnd) {
    TakeRig rig;
    const TakeResult n = rig.take.addTakeNote({rig.pattern, rig.piano, 30, 60, 1, 0.5});
    rig.take.setTakeNoteLength(rig.pattern, rig.piano, n.noteId, 8);
    EXPECT_EQ(rig.list(rig.piano)[0].length, 2);
    // A note deleted meanwhile: nothing.
    rig.c().removeNote(n.noteId);
    const Project before = rig.c().project();
    rig.take.setTakeNoteLength(rig.pattern, rig.piano, n.noteId, 4);
    EXPECT_EQ(rig.c().project(), before);
}

TEST(ComposerTake, ANotePastTheLimitIsDroppedWithTheToastAndEndsTheTake) {
    TakeRig rig;
    for (int i = 0; i < MAX_NOTES_PER_TRACK; ++i)
        ASSERT_EQ(rig.take.addTakeNote({rig.pattern, rig.piano, i % 32, MIN_PITCH + i / 32, 1, 0.5}).landing,
                  TakeLanding::Added);
    EXPECT_EQ(rig.c().history().undoDepth(), rig.base + 1);
    const Project full = rig.c().project();
    EXPECT_EQ(rig.take.addTakeNote({rig.pattern, rig.piano, 0, 90, 1, 0.5}).landing, TakeLanding::LimitReached);
    EXPECT_EQ(rig.view.lastToast(), "Note limit reached. Start another pattern to continue.");
    EXPECT_EQ(rig.c().project(), full);
    // The take is over: a later one (on a track with room) is its own step.
    rig.take.addTakeNote({rig.pattern, rig.kick, 3, 36, 1, 0.5});
    EXPECT_EQ(rig.c().history().undoDepth(), rig.base + 2);
}

}  // namespace
}  // namespace tembrel::testing
