// The transport driven by a stepped clock: the audio clock follows the
// manual timers, so every tick and frame happens at a known time.

#include <gtest/gtest.h>

#include <map>

#include "music/transport/transport.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace tembrel::music {
namespace {

struct Played {
    std::string pattern;
    int step;
    double when;
};

class FakeSound : public LiveSound {
public:
    explicit FakeSound(ManualTimers& timers) : timers_(timers) {}

    void ensureAudio(std::function<void(std::exception_ptr)> done) override {
        ++ensureCalls;
        if (fail) {
            done(std::make_exception_ptr(UserError("Output audio tidak tersedia. Periksa perangkat suara.")));
            return;
        }
        graph = true;
        if (deferred)
            pending.push_back(std::move(done));
        else
            done(nullptr);
    }
    double currentTime() const override { return timers_.now() / 1000.0 + offset; }
    bool hasGraph() const override { return graph; }
    void updateGraph() override { ++updates; }
    void silence() override {
        ++silences;
        graph = false;
    }
    bool playStep(const Pattern& pattern, int step, double when) override {
        played.push_back({pattern.id, step, when});
        return !(failStep && *failStep == step);
    }
    void click(double time, bool accent) override { clicks.emplace_back(time, accent); }
    double masterLevel() override { return 0.3; }
    void channelLevels(const std::function<void(const std::string&, double)>& fn) override {
        fn("t1", 0.2);
        fn("t2", 0.9);
    }

    ManualTimers& timers_;
    double offset = 10;  // the clock runs ahead of the timers, as a real context's does
    bool graph = false;
    bool fail = false;
    bool deferred = false;
    std::optional<int> failStep;
    std::vector<std::function<void(std::exception_ptr)>> pending;
    int ensureCalls = 0, updates = 0, silences = 0;
    std::vector<Played> played;
    std::vector<std::pair<double, bool>> clicks;
};

class FakeSession : public TransportSession {
public:
    const Project& project() const override { return data; }
    const EditorState& editor() const override { return state; }
    void followPattern(const std::string& id) override {
        state.selectedPattern = id;
        followed.push_back(id);
    }

    Project data;
    EditorState state;
    std::vector<std::string> followed;
};

class FakeView : public TransportView {
public:
    void setPlayButton(bool p, const std::string& l) override {
        playing = p;
        label = l;
    }
    void setPosition(const std::string& t) override { position = t; }
    void markStep(int s) override { step = s; }
    void lightBeat(int b) override { beat = b; }
    void markClip(int c) override { clip = c; }
    void setPlayhead(double p) override { playhead = p; }
    void setMasterMeter(int cells) override { master = cells; }
    void setChannelMeter(const std::string& id, double percent) override { channels[id] = percent; }
    void resetMeters() override {
        ++resets;
        master = 0;
        channels.clear();
    }
    void notice(const std::string& t) override { notices.push_back(t); }

    bool playing = false;
    std::string label, position = "01:01:01";
    int step = -1, beat = -1, clip = -1, master = 0, resets = 0;
    double playhead = -1;
    std::map<std::string, double> channels;
    std::vector<std::string> notices;
};

Pattern makePattern(const std::string& id, int length) {
    Pattern p;
    p.id = id;
    p.name = "Pattern " + id;
    p.length = length;
    p.notes = {{"t1", {}}, {"t2", {}}};
    return p;
}

class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        setLanguage("id");
        Project& p = session.data;
        p.bpm = 100;
        p.swing = 0;  // 0.15 s a step
        p.tracks = {Track{"t1", "kick", "Kick 808"}, Track{"t2", "piano", "Studio piano"}};
        p.patterns = {makePattern("A", 32), makePattern("B", 32)};
        p.song = {"A", "A", "B", "A"};
        session.state.selectedPattern = "A";
    }

    // Moves the timers and with them the audio clock.
    void run(double ms) { timers.advance(ms); }
    double clock() const { return sound.currentTime(); }

    // Whole-millisecond frames: ManualTimers' default 1000/60 period can stall on a
    // frame boundary that rounds onto itself (seen at 1050 ms).
    ManualTimers timers{16};
    FakeSound sound{timers};
    FakeSession session;
    FakeView view;
    Transport transport{sound, session, view, timers};
};

TEST(TransportPosition, TextsOfSteps) {
    EXPECT_EQ(Transport::positionText(0), "01:01:01");
    EXPECT_EQ(Transport::positionText(37), "03:02:02");
    EXPECT_EQ(Transport::positionText(63), "04:04:04");
    EXPECT_EQ(Transport::meterCells(0), 0);
    EXPECT_EQ(Transport::meterCells(0.3), 6);  // indices 0..5 lie below 5.4
    EXPECT_EQ(Transport::meterCells(1), 10);
}

TEST_F(TransportTest, FirstTickSchedulesTheStartStepAtOnceThenOneStepPerTick) {
    const double t0 = clock();
    transport.startPlayback();
    ASSERT_TRUE(transport.isPlaying());
    ASSERT_EQ(sound.played.size(), 1u);
    EXPECT_DOUBLE_EQ(sound.played[0].when, t0 + 0.055);
    EXPECT_EQ(sound.played[0].step, 0);
    EXPECT_EQ(sound.updates, 1);
    EXPECT_TRUE(view.playing);
    EXPECT_EQ(view.label, "Jeda");

    // Over three seconds of 25 ms ticks no tick ever schedules more than one step.
    for (int i = 0; i < 120; ++i) {
        const std::size_t before = sound.played.size();
        run(25);
        EXPECT_LE(sound.played.size() - before, 1u);
    }
    // Steps are 0.15 s apart and scheduled before they are due.
    for (std::size_t i = 1; i < sound.played.size(); ++i) {
        EXPECT_NEAR(sound.played[i].when - sound.played[i - 1].when, 0.15, 1e-9);
        EXPECT_EQ(sound.played[i].step, static_cast<int>(i % 32));
    }
    EXPECT_GT(sound.played.back().when, clock());
}

TEST_F(TransportTest, PauseAndPlayRepeatsTheStepLastShown) {
    transport.startPlayback();
    // Step 10 is due at start + 0.055 + 1.5 s; show it, and pause before step 11.
    run(1000 * (0.055 + 1.5) + 20);
    ASSERT_EQ(transport.currentStep(), 10);
    EXPECT_EQ(view.position, "01:03:03");
    transport.pausePlayback();
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(sound.silences, 1);
    EXPECT_EQ(view.label, "Putar");
    EXPECT_EQ(view.position, "01:03:03");  // a pause keeps the position shown
    EXPECT_EQ(timers.pending(), 0u);

    run(500);
    sound.played.clear();
    const double t = clock();
    transport.startPlayback();
    ASSERT_FALSE(sound.played.empty());
    EXPECT_EQ(sound.played[0].step, 10);
    EXPECT_DOUBLE_EQ(sound.played[0].when, t + 0.055);
}

TEST_F(TransportTest, StopReturnsToTheStart) {
    session.state.mode = PlayMode::Song;
    transport.startPlayback();
    run(2000);
    transport.stopPlayback();
    EXPECT_EQ(transport.currentStep(), -1);
    EXPECT_EQ(transport.nextStep(), 0);
    EXPECT_EQ(transport.nextClip(), 0);
    EXPECT_EQ(view.position, "01:01:01");
    EXPECT_EQ(view.step, -1);
    EXPECT_EQ(view.clip, -1);
    EXPECT_EQ(view.beat, -1);
    EXPECT_LT(view.playhead, 0);
    EXPECT_EQ(view.master, 0);
}

TEST_F(TransportTest, SongWithoutLoopEndsAfterTheFourthClip) {
    session.state.mode = PlayMode::Song;
    session.state.loop = false;
    const double t0 = clock();
    transport.startPlayback();
    const double end = t0 + 0.055 + 4 * 32 * 0.15;
    run(1000 * (end - t0) - 30);
    ASSERT_TRUE(transport.isPlaying());
    ASSERT_TRUE(transport.finishAt().has_value());
    EXPECT_NEAR(*transport.finishAt(), end, 1e-9);
    EXPECT_EQ(transport.currentClip(), 3);
    EXPECT_EQ(view.clip, 3);
    run(60);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(view.position, "01:01:01");
    ASSERT_EQ(sound.played.size(), 128u);
    // Clip order A A B A, and the view followed the song into B and back.
    EXPECT_EQ(sound.played[64].pattern, "B");
    EXPECT_EQ(sound.played[96].pattern, "A");
    EXPECT_EQ(session.followed, (std::vector<std::string>{"B", "A"}));
}

TEST_F(TransportTest, LoopTurnedOnBeforeTheEndGoesOn) {
    session.state.loop = false;
    transport.startPlayback();
    run(1000 * 32 * 0.15 - 100);
    ASSERT_TRUE(transport.finishAt().has_value());
    session.state.loop = true;
    transport.loopTurnedOn();
    run(1000);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_GT(sound.played.size(), 32u);
    EXPECT_EQ(sound.played[32].step, 0);
}

TEST_F(TransportTest, PatternModeWithoutLoopPlaysOnce) {
    session.state.loop = false;
    session.state.selectedPattern = "B";
    transport.startPlayback();
    run(6000);
    EXPECT_FALSE(transport.isPlaying());
    ASSERT_EQ(sound.played.size(), 32u);
    EXPECT_EQ(sound.played.back().pattern, "B");
}

TEST_F(TransportTest, MetronomeClicksOnBeatsAccentedOnBars) {
    session.state.metronome = true;
    transport.startPlayback();
    run(1000 * 32 * 0.15 - 100);
    ASSERT_EQ(sound.played.size(), 32u);
    ASSERT_EQ(sound.clicks.size(), 8u);
    for (std::size_t i = 0; i < sound.clicks.size(); ++i) {
        EXPECT_DOUBLE_EQ(sound.clicks[i].first, sound.played[i * 4].when);
        EXPECT_EQ(sound.clicks[i].second, i == 0 || i == 4) << "click " << i;
    }
}

TEST_F(TransportTest, TempoChangeAppliesFromTheNextScheduledStep) {
    transport.startPlayback();
    run(1000);
    const std::size_t scheduled = sound.played.size();
    const double lastWhen = sound.played.back().when;
    session.data.bpm = 200;  // 0.075 s a step
    run(500);
    ASSERT_GT(sound.played.size(), scheduled + 1);
    // The step already scheduled kept its time; the one after it was
    // placed at the old length; later ones at the new.
    EXPECT_DOUBLE_EQ(sound.played[scheduled - 1].when, lastWhen);
    EXPECT_NEAR(sound.played[scheduled].when - lastWhen, 0.15, 1e-9);
    EXPECT_NEAR(sound.played[scheduled + 1].when - sound.played[scheduled].when, 0.075, 1e-9);
}

TEST_F(TransportTest, FallingBehindRestartsAheadFromTheSameStep) {
    transport.startPlayback();
    run(1000);
    const int next = transport.nextStep();
    ASSERT_FALSE(transport.visualQueue().empty());
    sound.offset += 2;  // the UI thread stalled for two seconds
    const std::size_t before = sound.played.size();
    transport.scheduler();
    ASSERT_GT(sound.played.size(), before);
    EXPECT_EQ(sound.played[before].step, next);
    EXPECT_DOUBLE_EQ(sound.played[before].when, clock() + 0.02);
    // Only the restarted steps wait to be shown.
    EXPECT_EQ(transport.visualQueue().front().step, next);

    // Late by less than the limit: the late steps are scheduled at once,
    // at their own times in the past, several in one tick.
    const double due = transport.nextTime();
    sound.offset += 0.24;
    const std::size_t mark = sound.played.size();
    transport.scheduler();
    EXPECT_DOUBLE_EQ(sound.played[mark].when, due);
    EXPECT_GE(sound.played.size() - mark, 2u);
}

TEST_F(TransportTest, StartWaitingForAudioIsCancelledByPauseAndByALaterStart) {
    sound.deferred = true;
    transport.startPlayback();
    transport.pausePlayback();
    sound.pending.front()(nullptr);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_TRUE(sound.played.empty());

    sound.pending.clear();
    transport.startPlayback();
    transport.startPlayback();
    sound.pending[0](nullptr);  // the earlier start gives up
    EXPECT_FALSE(transport.isPlaying());
    sound.pending[1](nullptr);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(sound.played.size(), 1u);
}

TEST_F(TransportTest, AudioThatCannotStartShowsANoticeAndStaysStopped) {
    sound.fail = true;
    transport.startPlayback();
    EXPECT_FALSE(transport.isPlaying());
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "Output audio tidak tersedia. Periksa perangkat suara.");
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(TransportTest, AMissingSampleNeverStopsPlayback) {
    sound.failStep = 4;
    transport.startPlayback();
    run(3 * 32 * 150);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(view.notices.size(), 1u) << "one notice per playback";
    // The step after the failing one was scheduled in its place in time.
    int fours = 0;
    for (std::size_t i = 1; i < sound.played.size(); ++i) {
        EXPECT_NEAR(sound.played[i].when - sound.played[i - 1].when, 0.15, 1e-9);
        fours += sound.played[i].step == 4;
    }
    EXPECT_EQ(fours, 3);
}

TEST_F(TransportTest, FramesShowTheLatestDueStepAndTheMeters) {
    transport.startPlayback();
    run(1000 * (0.055 + 0.15 * 5) + 17);
    EXPECT_EQ(transport.currentStep(), 5);
    EXPECT_EQ(view.step, 5);
    EXPECT_EQ(view.beat, 1);
    EXPECT_EQ(view.clip, -1);  // clips are marked only in song mode
    EXPECT_DOUBLE_EQ(view.playhead, 5.0 / 32 * 100);
    EXPECT_EQ(view.master, 6);
    EXPECT_TRUE(view.channels.empty()) << "channel meters only while the mixer shows";
    session.state.editTab = EditTab::Mixer;
    run(20);
    EXPECT_DOUBLE_EQ(view.channels["t1"], 44);
    EXPECT_DOUBLE_EQ(view.channels["t2"], 100);
}

TEST_F(TransportTest, ChoosingASongClipStartsThere) {
    session.state.mode = PlayMode::Song;
    transport.chooseClip(2);
    transport.startPlayback();
    ASSERT_EQ(sound.played.size(), 1u);
    EXPECT_EQ(sound.played[0].pattern, "B");
    EXPECT_EQ(sound.played[0].step, 0);
}

TEST_F(TransportTest, SongShortenedWhilePlayingStops) {
    session.state.mode = PlayMode::Song;
    transport.chooseClip(3);
    transport.startPlayback();
    ASSERT_TRUE(transport.isPlaying());
    session.data.song.resize(2);
    run(100);
    EXPECT_FALSE(transport.isPlaying());
}

}  // namespace
}  // namespace tembrel::music
