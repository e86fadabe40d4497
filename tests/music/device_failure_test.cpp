// The output device stops calling back while the demo plays and a volume
// slider is dragged: the UI thread must not hang, playback stops, the user is
// told once, the project stays as it was, and the next play opens the device
// afresh.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "music/transport/playback.h"
#include "session.h"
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

}  // namespace
}  // namespace tembrel::music
