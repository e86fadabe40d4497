// The output device stops calling back while the demo plays and a volume
// slider is dragged: the UI thread must not hang, playback stops, the user is
// told once, the project stays as it was, and the next play opens the device
// afresh. And an output that does not answer its open at Play: the UI thread
// never waits for it, the start ends in a bound or when called off.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "music/transport/playback.h"
#include "pulse.h"
#include "session.h"
#include "signal.h"
#include "tests/support/ci_skip.h"
#include "tests/support/manual_output.h"
#include "tests/support/watchdog.h"

namespace tembrel::music {
namespace {

using Clock = std::chrono::steady_clock;
using tembrel::testing::ManualOutput;

using View = test::QuietView;

class DeviceFailure : public ::testing::Test {
protected:
    DeviceFailure() {
        setLanguage("en");
        session.data = makeProject(true);
        session.state = startEditorState(session.data);
    }

    // Every context the playback opens, each on its own stand-in device.
    ContextFactory factory() {
        return [this] {
            devices.push_back(std::make_shared<ManualOutput::Handle>());
            return std::unique_ptr<audio::BaseAudioContext>(
                std::make_unique<audio::AudioContext>(std::make_unique<ManualOutput>(devices.back())));
        };
    }
    // The UI thread's loop with the device serving it: 16 ms of audio per
    // frame of timers.
    void play(ManualOutput::Handle& device, int frames) {
        for (int i = 0; i < frames; ++i) {
            device.pump(768);
            timers.advance(16);
        }
    }

    test::PlainSession session;
    View view;
    ManualTimers timers{16};
    std::vector<std::shared_ptr<ManualOutput::Handle>> devices;
};

TEST_F(DeviceFailure, AStalledDeviceStopsPlaybackOnceAndTheNextPlayOpensItAfresh) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(60), "dragging a slider while the device is stalled");
    Playback playback(timers, session, view, view, {}, factory());
    playback.transport().startPlayback();
    ASSERT_TRUE(playback.isPlaying());
    ASSERT_EQ(devices.size(), 1u);
    play(*devices[0], 20);
    ASSERT_TRUE(playback.isPlaying());
    ASSERT_TRUE(view.notices.empty());

    // The device stalls; the user drags every track's volume slider, each
    // move changing the project and updating the graph, while the UI
    // thread's timers go on.
    Clock::duration longest{};
    const auto started = Clock::now();
    for (int move = 0; move < 6000; ++move) {
        const auto t = Clock::now();
        for (Track& track : session.data.tracks) track.volume = 0.3 + 0.5 * (move % 50) / 50.0;
        playback.updateGraph();
        if (move % 8 == 0) timers.advance(4);
        longest = std::max(longest, Clock::now() - t);
    }
    const auto took = Clock::now() - started;
    EXPECT_LT(longest, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(10));
    const Project dragged = session.data;
    timers.advance(200);

    EXPECT_FALSE(playback.isPlaying());
    EXPECT_FALSE(view.playButton);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "No audio output is available. Check your sound device.");
    EXPECT_EQ(session.data, dragged) << "the failure changed the project";
    EXPECT_EQ(playback.audio().context(), nullptr);
    EXPECT_FALSE(playback.audio().hasGraph());

    // Play again: a new context on the device opened afresh, and it plays.
    playback.transport().startPlayback();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(playback.isPlaying());
    play(*devices[1], 20);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_GT(playback.audio().currentTime(), 0.2);
    EXPECT_EQ(view.notices.size(), 1u);
    playback.stopPlayback();
    timers.advance(200);
}

TEST_F(DeviceFailure, AnErrorFromTheDeviceStopsPlaybackWithoutAnySliderMoved) {
    Playback playback(timers, session, view, view, {}, factory());
    playback.transport().startPlayback();
    play(*devices[0], 10);
    ASSERT_TRUE(playback.isPlaying());
    devices[0]->fail();
    timers.advance(100);
    EXPECT_FALSE(playback.isPlaying());
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "No audio output is available. Check your sound device.");
    // A preview opens the device afresh too.
    playback.previewInstrument("piano", 60, nullptr);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(view.notices.size(), 1u);
}


// ---- an output that does not answer its open ------------------------------

using tembrel::testing::Gate;

// The UI thread's loop on the wall clock: every call to the playback and
// every step of the timers is timed, the longest kept.
struct UiLoop {
    ManualTimers& timers;
    Clock::duration longest{};

    template <class F>
    void call(F&& f) {
        const auto t = Clock::now();
        f();
        longest = std::max(longest, Clock::now() - t);
    }
    // Moves the timers by `ms` in steps of the opening's poll period.
    void run(double ms) {
        for (double t = 0; t < ms; t += OPEN_POLL_MS) call([&] { timers.advance(OPEN_POLL_MS); });
    }
    // Moves the timers along the wall clock until `done`, while the
    // opening's threads go on; false if that takes longer than `limit`.
    template <class F>
    bool until(F&& done, Clock::duration limit = std::chrono::seconds(5)) {
        const auto origin = Clock::now();
        const double base = timers.now();
        while (!done()) {
            if (Clock::now() - origin > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
            call([&] { timers.advance(base + ms - timers.now()); });
        }
        return true;
    }
    void runReal(Clock::duration span) {
        until([] { return false; }, span);
    }
};

// Waits on the wall clock alone, the UI thread's timers standing.
template <class F>
bool awaitThread(F&& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HungOutput : public DeviceFailure {
protected:
    // Every opening the playback starts, on its own stand-in device, whose
    // open waits at its gate while `hung`.
    ContextOpener opener() {
        return [this] {
            devices.push_back(std::make_shared<ManualOutput::Handle>());
            if (hung) devices.back()->openGate.shut();
            return std::make_unique<audio::AudioContextOpening>([device = devices.back()] {
                return std::unique_ptr<audio::OutputStream>(std::make_unique<ManualOutput>(device));
            });
        };
    }
    ~HungOutput() override {
        for (auto& d : devices) d->openGate.open();
    }

    bool hung = true;
    UiLoop loop{timers};
};

struct PendingEnd {
    const char* name;
    std::function<void(Playback&)> act;  // a second into the wait
    bool told;                           // the bound passed with nobody calling the start off
};
void PrintTo(const PendingEnd& c, std::ostream* os) { *os << c.name; }

const PendingEnd PENDING_ENDS[] = {
    {"TheBoundPasses", [](Playback&) {}, true},
    // The play button pressed again while waiting pauses (the page's play action).
    {"ASecondPress", [](Playback& p) { p.transport().pausePlayback(); }, false},
    {"Stop", [](Playback& p) { p.stopPlayback(); }, false},
};

class AStartOnAHungOutput : public HungOutput, public ::testing::WithParamInterface<PendingEnd> {};

TEST_P(AStartOnAHungOutput, NeverHoldsTheUiThreadAndEndsInTheBoundOrWhenCalledOff) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(60), "pressing Play on an output that never opens");
    const PendingEnd& c = GetParam();
    Playback playback(timers, session, view, view, {}, opener());
    const double pressed = timers.now();
    loop.call([&] { playback.transport().startPlayback(); });
    EXPECT_TRUE(playback.transport().isStarting());
    EXPECT_TRUE(view.playPending);
    EXPECT_FALSE(playback.transport().isPlaying());
    EXPECT_TRUE(playback.isPlaying()) << "hiding or closing the window must call the start off";
    ASSERT_TRUE(loop.until([&] { return devices[0]->openGate.waiting(); }));

    loop.run(1000);
    loop.call([&] { c.act(playback); });
    loop.run(pressed + OPEN_LIMIT_MS - OPEN_POLL_MS - timers.now());
    EXPECT_TRUE(view.notices.empty()) << "told before the bound";
    EXPECT_EQ(playback.transport().isStarting(), c.told);
    loop.run(2 * OPEN_POLL_MS);
    if (c.told) {
        ASSERT_EQ(view.notices.size(), 1u);
        EXPECT_EQ(view.notices[0], "No audio output is available. Check your sound device.");
    } else {
        EXPECT_TRUE(view.notices.empty()) << "a start called off is no failure";
    }
    EXPECT_FALSE(playback.transport().isStarting());
    EXPECT_FALSE(view.playPending);
    EXPECT_FALSE(view.playButton);
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_FALSE(playback.audio().opening());
    EXPECT_LT(loop.longest, std::chrono::milliseconds(100)) << "the UI thread stalled";

    // The device answers after all: it is closed where it was opened, and
    // nothing plays.
    ASSERT_EQ(devices.size(), 1u);
    devices[0]->openGate.open();
    EXPECT_TRUE(awaitThread([&] { return devices[0]->closes.load() == 1; }));
    loop.run(100);
    EXPECT_EQ(playback.audio().context(), nullptr);
    EXPECT_FALSE(playback.transport().isPlaying());

    // The next press opens afresh, and a device that answers plays.
    hung = false;
    loop.call([&] { playback.transport().startPlayback(); });
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_TRUE(loop.until([&] { return playback.transport().isPlaying(); }));
    EXPECT_TRUE(view.playButton);
    EXPECT_FALSE(view.playPending);
    play(*devices[1], 10);
    EXPECT_GT(playback.audio().currentTime(), 0.1);
    EXPECT_EQ(view.notices.size(), c.told ? 1u : 0u);
    playback.stopPlayback();
}

INSTANTIATE_TEST_SUITE_P(Ends, AStartOnAHungOutput, ::testing::ValuesIn(PENDING_ENDS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HungOutput, ClosingThePlaybackWhileTheOutputOpensDoesNotWaitForIt) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "closing while the output opens");
    auto playback = std::make_unique<Playback>(timers, session, view, view, SampleLookup{}, opener());
    playback->transport().startPlayback();
    ASSERT_TRUE(loop.until([&] { return devices[0]->openGate.waiting(); }));
    loop.call([&] { playback.reset(); });
    EXPECT_LT(loop.longest, std::chrono::milliseconds(100));
    devices[0]->openGate.open();
    EXPECT_TRUE(awaitThread([&] { return devices[0]->closes.load() == 1; }));
}

TEST_F(HungOutput, APreviewWaitsForTheOutputOnlyBriefly) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "previews while the output opens");
    Playback playback(timers, session, view, view, {}, opener());
    LiveAudio& audio = playback.audio();
    // Two notes while the device does not answer: one opening, one notice
    // when the bound passes.
    loop.call([&] { playback.previewInstrument("piano", 60, nullptr); });
    loop.call([&] { playback.previewInstrument("piano", 64, nullptr); });
    EXPECT_TRUE(audio.opening());
    loop.run(OPEN_LIMIT_MS + OPEN_POLL_MS);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "No audio output is available. Check your sound device.");
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_LT(loop.longest, std::chrono::milliseconds(100)) << "the UI thread stalled";

    // A note asked for long before the device answers is dropped; one asked
    // for just before sounds.
    loop.call([&] { playback.previewInstrument("piano", 60, nullptr); });
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_TRUE(loop.until([&] { return devices[1]->openGate.waiting(); }));
    loop.run(PREVIEW_LATE_MS + 50);
    const Track& track = session.data.tracks[0];
    loop.call([&] { playback.previewInstrument(track.type, 62, &track); });
    EXPECT_EQ(devices.size(), 2u) << "the note joins the opening under way";
    devices[1]->openGate.open();
    ASSERT_TRUE(awaitThread([&] { return devices[1]->starts.load() == 1; }));
    ASSERT_TRUE(loop.until([&] { return audio.context() != nullptr; }));
    const std::size_t sounding = audio.liveSources().size();
    EXPECT_GT(sounding, 0u);
    playback.previewInstrument(track.type, 62, &track);
    EXPECT_EQ(audio.liveSources().size(), 2 * sounding) << "only the recent note sounded";
    EXPECT_EQ(view.notices.size(), 1u);
}


TEST(LiveOutputOpen, AStoppedSoundServerAtPlayNeverStallsTheUiAndPlaysOnceItRunsAgain) {
    test::PulseNullSink sink;
    if (!sink.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + sink.reason());
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(90), "pressing Play while the sound server is stopped");
    setLanguage("en");
    test::PlainSession session;
    session.data = makeProject(true);
    session.state = startEditorState(session.data);
    test::QuietView view;
    ManualTimers timers(16);
    UiLoop loop{timers};
    ASSERT_TRUE(sink.startRecording());
    ASSERT_TRUE(sink.waitForRecorder()) << "the recorder received nothing";

    ASSERT_EQ(kill(sink.pid(), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) kill(pid, SIGCONT);
        }
        ~Thaw() { now(); }
    } thaw{sink.pid()};
    Playback playback(timers, session, view, view, {});
    Transport& transport = playback.transport();
    auto press = [&](auto action) { loop.call(action); };

    // A second press, or Stop, calls the waiting start off.
    press([&] { transport.startPlayback(); });
    EXPECT_TRUE(transport.isStarting());
    loop.run(300);
    press([&] { transport.pausePlayback(); });
    press([&] { transport.startPlayback(); });
    loop.run(300);
    press([&] { transport.stopPlayback(); });
    loop.run(OPEN_LIMIT_MS);
    EXPECT_TRUE(view.notices.empty());
    EXPECT_FALSE(transport.isStarting());

    // Left alone, the start ends in the bound with the message.
    press([&] { transport.startPlayback(); });
    loop.run(OPEN_LIMIT_MS - OPEN_POLL_MS);
    EXPECT_TRUE(transport.isStarting());
    EXPECT_TRUE(view.notices.empty());
    loop.run(2 * OPEN_POLL_MS);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "No audio output is available. Check your sound device.");
    EXPECT_FALSE(transport.isStarting());
    EXPECT_FALSE(view.playButton);
    EXPECT_LT(loop.longest, std::chrono::milliseconds(100)) << "the UI thread stalled";

    // The server runs again: the next press plays, and it is heard.
    thaw.now();
    const std::size_t before = sink.recordedSoFar().size();
    press([&] { transport.startPlayback(); });
    ASSERT_TRUE(loop.until([&] { return !transport.isStarting(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(transport.isPlaying()) << view.notices.back();
    loop.runReal(std::chrono::milliseconds(1500));
    press([&] { playback.stopPlayback(); });
    loop.runReal(std::chrono::milliseconds(300));
    const auto recorded = sink.stopRecording();
    ASSERT_GT(recorded.size(), before);
    EXPECT_GT(test::peak(std::span<const float>(recorded).subspan(before)), 0.01) << "nothing was heard";
    EXPECT_EQ(view.notices.size(), 1u);
    EXPECT_LT(loop.longest, std::chrono::milliseconds(100)) << "the UI thread stalled";
}

}  // namespace
}  // namespace tembrel::music
