// The transport driven by a stepped clock: the audio clock follows the
// manual timers, so every tick and frame happens at a known time.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "music/transport/playback.h"
#include "music/transport/transport.h"
#include "audio/engine/offline_audio_context.h"
#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "base/error.h"

namespace tembrel::music {
namespace {

struct Played {
    std::string pattern;
    int step;
    double when;
    double at;  // the audio clock when it was scheduled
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
        played.push_back({pattern.id, step, when, currentTime()});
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
    void setPlayPending(bool p) override {
        pending = p;
        pendingShown += p;
    }
    void setPosition(const std::string& t) override { position = t; }
    void markStep(int s) override { step = s; }
    void lightBeat(int b) override { beat = b; }
    void markClip(int c) override {
        if (c != clip) clips.push_back(c);
        clip = c;
    }
    void setPlayhead(double p) override { playhead = p; }
    void setMasterMeter(int cells) override { master = cells; }
    void setChannelMeter(const std::string& id, double percent) override { channels[id] = percent; }
    void resetMeters() override {
        ++resets;
        master = 0;
        channels.clear();
    }
    void notice(const std::string& t) override { notices.push_back(t); }

    bool playing = false, pending = false;
    int pendingShown = 0;
    std::string label, position = "01:01:01";
    int step = -1, beat = -1, clip = -1, master = 0, resets = 0;
    double playhead = -1;
    std::map<std::string, double> channels;
    std::vector<std::string> notices;
    std::vector<int> clips;  // each change of the clip marked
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

// Mode x loop x swing over song A B A, whose sections are 16 and 32 steps,
// and pattern B alone. At 100 bpm a step lasts 0.15 s; with swing 0.12 an
// even step lasts 0.168 s and an odd one 0.132 s, so every pair of steps
// keeps its straight length and each section starts where it would without
// swing.
struct RunCase {
    const char* name;
    PlayMode mode;
    bool loop;
    double swing;
    double even, odd;  // step lengths, in seconds
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class TransportRunTest : public TransportTest, public ::testing::WithParamInterface<RunCase> {
protected:
    struct Step {
        std::string pattern;
        int step;
        double offset;  // from the first step of the pass
    };

    TransportRunTest() {
        Project& p = session.data;
        p.swing = GetParam().swing;
        p.patterns = {makePattern("A", 16), makePattern("B", 32)};
        p.song = {"A", "B", "A"};
        session.state.selectedPattern = "B";
        session.state.mode = GetParam().mode;
        session.state.loop = GetParam().loop;
    }

    // One pass through the song or the pattern, each step at its time.
    std::vector<Step> pass(double& seconds) const {
        const RunCase& c = GetParam();
        const std::vector<std::pair<std::string, int>> sections =
            c.mode == PlayMode::Song ? std::vector<std::pair<std::string, int>>{{"A", 16}, {"B", 32}, {"A", 16}}
                                     : std::vector<std::pair<std::string, int>>{{"B", 32}};
        std::vector<Step> steps;
        seconds = 0;
        for (const auto& [id, length] : sections) {
            for (int s = 0; s < length; ++s)
                steps.push_back({id, s, seconds + (s / 2) * (c.even + c.odd) + (s % 2) * c.even});
            seconds += (length / 2) * (c.even + c.odd);
        }
        return steps;
    }
};

TEST_P(TransportRunTest, EveryStepOnTimeThenTheEndOrTheWrap) {
    const RunCase& c = GetParam();
    double seconds = 0;
    const std::vector<Step> expected = pass(seconds);
    const double first = clock() + START_OFFSET_SECONDS;
    const double end = first + seconds;
    transport.startPlayback();
    run(1000 * (end - clock()) - 20);
    ASSERT_TRUE(transport.isPlaying());
    if (!c.loop) {
        ASSERT_TRUE(transport.finishAt().has_value());
        EXPECT_NEAR(*transport.finishAt(), end, 1e-9);
    } else {
        EXPECT_FALSE(transport.finishAt().has_value());
    }

    // Past the end: stopped at the first frame, or one second into the next pass.
    run(c.loop ? 1000 : 40);
    EXPECT_EQ(transport.isPlaying(), c.loop);
    if (c.loop)
        ASSERT_GT(sound.played.size(), expected.size() + 4);
    else
        ASSERT_EQ(sound.played.size(), expected.size());
    for (std::size_t i = 0; i < sound.played.size(); ++i) {
        const Step& e = expected[i % expected.size()];
        const Played& p = sound.played[i];
        const double when = first + static_cast<double>(i / expected.size()) * seconds + e.offset;
        ASSERT_EQ(p.pattern, e.pattern) << "step " << i;
        ASSERT_EQ(p.step, e.step) << "step " << i;
        ASSERT_NEAR(p.when, when, 1e-9) << "step " << i;
        // Scheduled ahead of its time, never further ahead than the look-ahead.
        EXPECT_LT(p.at, p.when) << "step " << i;
        EXPECT_LE(p.when - p.at, LOOKAHEAD_SECONDS + 1e-9) << "step " << i;
    }

    if (c.mode == PlayMode::Song) {
        // The clips were marked in order, and the views followed the song's patterns.
        EXPECT_EQ(view.clips, c.loop ? (std::vector<int>{0, 1, 2, 0}) : (std::vector<int>{0, 1, 2, -1}));
        EXPECT_EQ(session.followed, (std::vector<std::string>{"A", "B", "A"}));
    } else {
        EXPECT_TRUE(view.clips.empty()) << "no clip is marked in pattern mode";
        EXPECT_TRUE(session.followed.empty());
    }
    if (!c.loop) {
        EXPECT_EQ(view.position, "01:01:01");
        EXPECT_EQ(transport.currentStep(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(ModeLoopSwing, TransportRunTest,
                         ::testing::Values(RunCase{"PatternOnce", PlayMode::Pattern, false, 0, 0.15, 0.15},
                                           RunCase{"PatternLoop", PlayMode::Pattern, true, 0, 0.15, 0.15},
                                           RunCase{"PatternOnceSwing", PlayMode::Pattern, false, 0.12, 0.168, 0.132},
                                           RunCase{"PatternLoopSwing", PlayMode::Pattern, true, 0.12, 0.168, 0.132},
                                           RunCase{"SongOnce", PlayMode::Song, false, 0, 0.15, 0.15},
                                           RunCase{"SongLoop", PlayMode::Song, true, 0, 0.15, 0.15},
                                           RunCase{"SongOnceSwing", PlayMode::Song, false, 0.12, 0.168, 0.132},
                                           RunCase{"SongLoopSwing", PlayMode::Song, true, 0.12, 0.168, 0.132}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, PauseAndPlayInSongModeGoOnFromTheClipAndStepShown) {
    Project& p = session.data;
    p.swing = 0.12;  // steps of 0.168 and 0.132 s, 0.3 s a pair
    p.patterns = {makePattern("A", 16), makePattern("B", 32)};
    p.song = {"A", "B", "A"};
    session.state.mode = PlayMode::Song;

    // A's last step is due 7 pairs and one even step in, B's first at 2.4 s;
    // pausing at 2.33 s, B's first step is already scheduled but not shown.
    const double first = clock() + START_OFFSET_SECONDS;
    transport.startPlayback();
    run(1000 * (first + 2.33 - clock()));
    ASSERT_EQ(transport.currentStep(), 15);
    ASSERT_EQ(transport.currentClip(), 0);
    ASSERT_EQ(transport.nextClip(), 1) << "the scheduler has moved on into B";
    transport.pausePlayback();
    EXPECT_EQ(transport.nextClip(), 0);
    EXPECT_EQ(transport.nextStep(), 15);
    EXPECT_EQ(view.position, "01:04:04");
    EXPECT_EQ(view.clip, 0);

    run(400);
    sound.played.clear();
    const double second = clock() + START_OFFSET_SECONDS;
    transport.startPlayback();
    run(400);
    ASSERT_GE(sound.played.size(), 2u);
    EXPECT_EQ(sound.played[0].pattern, "A");
    EXPECT_EQ(sound.played[0].step, 15);
    EXPECT_NEAR(sound.played[0].when, second, 1e-9);
    EXPECT_EQ(sound.played[1].pattern, "B");
    EXPECT_EQ(sound.played[1].step, 0);
    EXPECT_NEAR(sound.played[1].when, second + 0.132, 1e-9) << "step 15 is odd: short";
    EXPECT_EQ(transport.currentClip(), 1);

    // Paused on B's step 10: playing again repeats it, and the song goes on
    // into its third clip after B's 22 remaining steps (11 pairs).
    run(1000 * (second + 0.132 + 5 * 0.3 + 0.03 - clock()));
    ASSERT_EQ(transport.currentStep(), 10);
    ASSERT_EQ(transport.currentClip(), 1);
    transport.pausePlayback();
    run(300);
    sound.played.clear();
    const double third = clock() + START_OFFSET_SECONDS;
    transport.startPlayback();
    run(1000 * (third + 3.3 + 0.03 - clock()));
    ASSERT_GE(sound.played.size(), 23u);
    EXPECT_EQ(sound.played[0].pattern, "B");
    EXPECT_EQ(sound.played[0].step, 10);
    EXPECT_NEAR(sound.played[0].when, third, 1e-9);
    EXPECT_NEAR(sound.played[1].when, third + 0.168, 1e-9) << "step 10 is even: long";
    EXPECT_EQ(sound.played[22].pattern, "A");
    EXPECT_EQ(sound.played[22].step, 0);
    EXPECT_NEAR(sound.played[22].when, third + 3.3, 1e-9);
    EXPECT_EQ(transport.currentClip(), 2);
    EXPECT_EQ(view.clips, (std::vector<int>{0, 1, 2}));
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
    EXPECT_TRUE(transport.isStarting());
    EXPECT_TRUE(view.pending) << "the button shows the start waiting";
    transport.pausePlayback();
    EXPECT_FALSE(transport.isStarting());
    EXPECT_FALSE(view.pending);
    sound.pending.front()(nullptr);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_FALSE(view.pending);
    EXPECT_TRUE(sound.played.empty());

    sound.pending.clear();
    transport.startPlayback();
    transport.startPlayback();
    sound.pending[0](nullptr);  // the earlier start gives up
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_TRUE(view.pending) << "the later start still waits";
    sound.pending[1](nullptr);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_FALSE(transport.isStarting());
    EXPECT_FALSE(view.pending);
    EXPECT_TRUE(view.playing);
    EXPECT_EQ(sound.played.size(), 1u);
}

TEST_F(TransportTest, AudioThatCannotStartShowsANoticeAndStaysStopped) {
    sound.fail = true;
    transport.startPlayback();
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(view.pendingShown, 0) << "an answer at once shows no waiting";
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

TEST_F(TransportTest, SongShortenedWhilePlayingStops) {
    session.state.mode = PlayMode::Song;
    transport.chooseClip(3);
    transport.startPlayback();
    ASSERT_TRUE(transport.isPlaying());
    session.data.song.resize(2);
    run(100);
    EXPECT_FALSE(transport.isPlaying());
}

#if defined(TEMBREL_CHECK_THREADS)
using TransportDeathTest = TransportTest;

TEST_F(TransportDeathTest, AnEntryPointCalledFromAnotherThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([this] { transport.pausePlayback(); }).join(),
                 "Transport::pausePlayback called from a thread that does not own it");
}
#endif

// The real playback, on an offline context whose render moves with the
// timers one 5 ms quantum at a time: the transport reads a stepped clock as
// above, but through the live audio, its graph and real voices.
class SteppedAudio {
public:
    static constexpr float RATE = 25600;  // 128 frames last 5 ms

    explicit SteppedAudio(ManualTimers& timers) : timers_(timers) {}

    ContextFactory factory() {
        return [this] {
            auto context = std::make_unique<audio::OfflineAudioContext>(2, static_cast<std::size_t>(60 * RATE), RATE);
            context_ = context.get();
            return std::unique_ptr<audio::BaseAudioContext>(std::move(context));
        };
    }

    // Moves the audio clock (once there is a context) and the timers together.
    void run(double ms) {
        for (double t = 0; t < ms; t += 5) {
            if (context_) renderQuantum();
            timers_.advance(5);
        }
    }

private:
    void renderQuantum() {
        bool halted = false;
        context_->suspend(context_->currentTime() + 0.005, [&halted] { halted = true; });
        if (!started_) {
            // Halting the render to step it is not the platform suspending the output.
            context_->setOnStateChange(nullptr);
            context_->startRendering(nullptr);
            started_ = true;
        } else {
            context_->resume();
        }
        for (int i = 0; !halted && i < 10; ++i) context_->waitForEvents(std::chrono::seconds(1));
        if (!halted) throw std::runtime_error("the offline render did not halt");
    }

    ManualTimers& timers_;
    audio::OfflineAudioContext* context_ = nullptr;
    bool started_ = false;
};

// The composer's project and editor state, as the program hands them to the transport.
struct ComposerSession : TransportSession {
    const Project& project() const override { return composer->project(); }
    const EditorState& editor() const override { return composer->editor(); }
    void followPattern(const std::string& id) override { composer->editor().selectedPattern = id; }
    Composer* composer = nullptr;
};

struct PlaybackView : FakeView, LiveAudioView {
    void setAudioReady(const std::string&) override {}
    void notice(const std::string& t) override { FakeView::notice(t); }
};

struct QuietComposerView : ComposerView {
    void toast(const std::string& t) override { toasts.push_back(t); }
    void confirmAction(const std::string&, const std::string&, std::function<void()>) override {}
    void render(View) override {}
    std::vector<std::string> toasts;
};

class PlaybackTest : public ::testing::Test {
protected:
    PlaybackTest() {
        setLanguage("id");
        session.composer = &composer;
        composer.editor().mode = PlayMode::Song;
    }

    ManualTimers timers{16};
    SteppedAudio audio{timers};
    ComposerSession session;
    PlaybackView view;
    Playback playback{timers, session, view, view, {}, audio.factory()};
    QuietComposerView composerView;
    Composer composer{ComposerServices{&composerView, &timers, &playback}};
};

TEST_F(PlaybackTest, AClipChosenInTheComposerIsWhereSongPlaybackStarts) {
    const Project& p = composer.project();
    ASSERT_EQ(p.song.size(), 4u);  // A A B A
    ASSERT_NE(p.song[2], p.song[0]);
    Transport& transport = playback.transport();

    // Stopped: the next start begins with that clip's first step, 55 ms on.
    composer.chooseClip(2);
    EXPECT_EQ(composerView.toasts.back(), "Bagian 3 dipilih");
    transport.startPlayback();
    ASSERT_TRUE(playback.isPlaying()) << (view.notices.empty() ? "" : view.notices[0]);
    audio.run(45);
    EXPECT_EQ(transport.currentStep(), -1);
    audio.run(35);
    EXPECT_EQ(transport.currentStep(), 0);
    EXPECT_EQ(transport.currentClip(), 2);
    EXPECT_EQ(view.clip, 2);
    EXPECT_EQ(composer.editor().selectedPattern, p.song[2]);

    // Playing: choosing stops playback, which starts again only when asked,
    // and then from the clip chosen.
    audio.run(1000);
    ASSERT_TRUE(playback.isPlaying());
    composer.chooseClip(3);
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(view.position, "01:01:01");
    EXPECT_EQ(view.clip, -1);
    EXPECT_EQ(transport.currentClip(), 3) << "what a redraw reads";
    audio.run(300);
    EXPECT_FALSE(playback.isPlaying());
    transport.startPlayback();
    audio.run(80);
    EXPECT_EQ(transport.currentStep(), 0);
    EXPECT_EQ(transport.currentClip(), 3);
    EXPECT_EQ(view.clips, (std::vector<int>{2, -1, 3}));
}

}  // namespace
}  // namespace tembrel::music
