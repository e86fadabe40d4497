// Recording into the playing pattern, with heard times placed exactly on
// the transport's schedule: where notes land, how long they are, and what
// one take is.

#include <gtest/gtest.h>

#include "music/midi/take_recorder.h"
#include "keyboard_rig.h"

namespace tembrel::music {
namespace {

using namespace test;

class Recording : public ::testing::Test {
protected:
    Recording() {
        rig.select("piano");
        rig.composer.clearTrack();  // pattern A's piano notes: only the take's
        rig.playback.transport().setOnPlayingChanged(
            [this](bool playing) { recorder.playingChanged(playing, rig.clock()); });
        recorder.setOnArmedChanged([this](bool armed) { armedChanges.push_back(armed); });
    }
    ~Recording() override { rig.playback.transport().setOnPlayingChanged({}); }

    void play() {
        rig.playback.transport().startPlayback();
        ASSERT_TRUE(rig.playback.isPlaying());
    }
    // The time `units` straight steps (60 / bpm / 4 s each) after the
    // scheduled step `index` began; the audio clock is moved there.
    double at(long index, double units) {
        const Transport& t = rig.playback.transport();
        while (t.scheduledSteps().empty() || t.scheduledSteps().back().index < index + 1) rig.pump();
        const auto& s = t.scheduledSteps()[static_cast<std::size_t>(index - t.scheduledSteps().front().index)];
        const double time = s.time + units * 60.0 / rig.composer.project().bpm / 4;
        rig.pumpTo(time);
        return time;
    }
    // A key down `units` after step `index` began, up `held` units later.
    void strike(int key, long index, double units, double held, int velocity = 100) {
        recorder.noteOn(key, velocity, at(index, units));
        recorder.soundEnd(key, at(index, units + held));
    }
    const std::vector<Note>& list(int pattern, const std::string& type) {
        return *rig.composer.project().patterns[static_cast<std::size_t>(pattern)].find(rig.trackOf(type).id);
    }

    KeyboardRig rig;
    TakeRecorder recorder{rig.playback.transport(), rig.session, rig.take, [this] { return rig.clock(); }};
    std::vector<bool> armedChanges;
};

struct Placing {
    const char* name;
    int bpm;
    int swingPercent;
    double on, held;  // straight steps from the pass's step 0
    int step, length;
};
void PrintTo(const Placing& p, std::ostream* os) { *os << p.name; }

class NotePlacement : public Recording, public ::testing::WithParamInterface<Placing> {};

TEST_P(NotePlacement, StartOnTheNearestStepLengthFromTheTimeHeld) {
    const Placing& p = GetParam();
    rig.composer.changeTempo(p.bpm);
    rig.composer.setSwing(p.swingPercent);
    recorder.setArmed(true);
    play();
    strike(64, 0, p.on, p.held, 127);
    ASSERT_EQ(list(0, "piano").size(), 1u);
    const Note& n = list(0, "piano")[0];
    EXPECT_EQ(n.step, p.step);
    EXPECT_EQ(n.length, p.length);
    EXPECT_EQ(n.pitch, 64);
    EXPECT_EQ(n.velocity, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotePlacement,
    ::testing::Values(
        Placing{"Straight", 120, 0, 4.3, 2.8, 4, 3}, Placing{"RoundsUp", 120, 0, 4.6, 0.4, 5, 1},
        // Swing 50 %: even steps last 1.5 straight steps, odd ones 0.5. A note
        // 0.7 in is early in the long step 0 (a straight grid says step 1);
        // 1.6 in is early in the short step 1 (a straight grid says 2).
        Placing{"SwingLongStep", 120, 50, 0.7, 1, 0, 1}, Placing{"SwingShortStep", 120, 50, 1.6, 1, 1, 1},
        // Held over a swung pair: two steps, as the pair is two straight steps.
        Placing{"SwingPair", 120, 50, 2.0, 2.0, 2, 2},
        // Held past the pattern's end: cut there.
        Placing{"CutAtTheEnd", 120, 0, 30.8, 4, 31, 1},
        // Nearest to the next pass's first step: lands there.
        Placing{"IntoTheNextPass", 120, 0, 31.7, 1, 0, 1},
        // Slower: a step is 0.25 s.
        Placing{"Slow", 60, 12, 10.4, 1.3, 10, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recording, ADrumTrackRecordsHitsAsStepsWhateverTheKey) {
    rig.select("kick");
    const std::size_t before = list(0, "kick").size();
    recorder.setArmed(true);
    play();
    strike(70, 0, 5.2, 3);
    ASSERT_EQ(list(0, "kick").size(), before + 1);
    const Note& n = list(0, "kick").back();
    EXPECT_EQ(n.step, 5);
    EXPECT_EQ(n.pitch, 36);
    EXPECT_EQ(n.length, 1);
}

TEST_F(Recording, ATakeOverdubsTheLoopAndIsOneUndoStepUntilStop) {
    const Project before = rig.composer.project();
    const std::size_t depth = rig.composer.history().undoDepth();
    recorder.setArmed(true);
    play();
    strike(60, 0, 2, 1);
    strike(62, 32, 6, 1);  // the second pass over the pattern
    strike(64, 64, 10, 1);
    ASSERT_EQ(list(0, "piano").size(), 3u);
    EXPECT_EQ(rig.composer.history().undoDepth(), depth + 1);
    // A key still down at stop is as long as it was held until then.
    recorder.noteOn(65, 100, at(96, 20));
    at(96, 23);
    rig.playback.stopPlayback();
    ASSERT_EQ(list(0, "piano").size(), 4u);
    EXPECT_EQ(list(0, "piano")[3].length, 3);
    EXPECT_EQ(rig.composer.history().undoDepth(), depth + 1);
    // The next play is another take.
    play();
    strike(67, 0, 8, 1);
    EXPECT_EQ(rig.composer.history().undoDepth(), depth + 2);
    rig.composer.restoreHistory(true);
    rig.composer.restoreHistory(true);
    EXPECT_EQ(rig.composer.project(), before);
}

TEST_F(Recording, TheCountInIsABarOfClicksWhoseNotesAreNotRecorded) {
    rig.composer.editor().metronome = true;
    recorder.setArmed(true);
    play();
    // Sixteen count-in steps, then the pattern's first.
    at(16, 0);
    const auto& steps = rig.playback.transport().scheduledSteps();
    for (long i = 0; i < 16; ++i) EXPECT_TRUE(steps[static_cast<std::size_t>(i)].countIn) << i;
    EXPECT_FALSE(steps[16].countIn);
    EXPECT_EQ(steps[16].step, 0);
    rig.playback.stopPlayback();
    play();
    strike(60, 8, 0, 1);    // in the count-in: not recorded
    strike(62, 15, 0.7, 1);  // just before the first beat: on step 0
    ASSERT_EQ(list(0, "piano").size(), 1u);
    EXPECT_EQ(list(0, "piano")[0].step, 0);
    EXPECT_EQ(list(0, "piano")[0].pitch, 62);
    // Without the metronome there is no count-in.
    rig.playback.stopPlayback();
    rig.composer.editor().metronome = false;
    play();
    at(1, 0);
    EXPECT_FALSE(rig.playback.transport().scheduledSteps().front().countIn);
}

TEST_F(Recording, InSongModeNotesLandInThePatternThatPlays) {
    rig.composer.editor().mode = PlayMode::Song;  // A A B A
    recorder.setArmed(true);
    play();
    strike(60, 64 + 3, 0.1, 1);  // the third clip: pattern B
    ASSERT_EQ(list(1, "piano").size(), 13u);  // B's twelve, and this one
    EXPECT_EQ(list(1, "piano").back().step, 3);
    EXPECT_TRUE(list(0, "piano").empty());
}

TEST_F(Recording, NothingIsRecordedUnarmedOrStopped) {
    const Project before = rig.composer.project();
    recorder.noteOn(60, 100, 0);
    play();
    strike(60, 0, 2, 1);
    rig.playback.stopPlayback();
    recorder.setArmed(true);
    recorder.noteOn(60, 100, rig.clock());
    recorder.soundEnd(60, rig.clock());
    EXPECT_EQ(rig.composer.project(), before);
    // Keys outside the model's range are played but not written.
    play();
    strike(20, 0, 4, 1);
    strike(100, 0, 6, 1);
    EXPECT_TRUE(list(0, "piano").empty());
}

TEST_F(Recording, ANotePastTheLimitEndsTheTakeWithTheToastAndDisarms) {
    // 511 notes: room for one more.
    for (int i = 0; i < MAX_NOTES_PER_TRACK - 1; ++i)
        rig.take.addTakeNote({rig.composer.project().patterns[0].id, rig.trackOf("piano").id, i % 32,
                              MIN_PITCH + i / 32, 1, 0.5});
    rig.take.endTake();
    recorder.setArmed(true);
    play();
    strike(90, 0, 3, 1);
    EXPECT_EQ(list(0, "piano").size(), 512u);
    strike(91, 0, 5, 1);
    EXPECT_EQ(list(0, "piano").size(), 512u);
    EXPECT_EQ(rig.view.toasts.back(), "Note limit reached. Start another pattern to continue.");
    EXPECT_FALSE(recorder.armed());
    EXPECT_EQ(armedChanges, std::vector<bool>{false});
    const std::size_t toasts = rig.view.toasts.size();
    strike(92, 0, 7, 1);
    EXPECT_EQ(rig.view.toasts.size(), toasts) << "the take is over";
}

}  // namespace
}  // namespace tembrel::music
