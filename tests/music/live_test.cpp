// The demo played through the live transport into a PulseAudio null sink,
// recorded from its monitor and judged by numbers.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "music/export/render.h"
#include "music/transport/playback.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "pulse.h"
#include "session.h"
#include "signal.h"
#include "tests/support/ci_skip.h"

namespace tembrel::music {
namespace {

using namespace test;

using Session = test::PlainSession;

struct View : QuietView {
    void setPosition(const std::string& t) override { position = t; }
    void markStep(int s) override { steps += s >= 0; }
    void setMasterMeter(int cells) override { maxCells = std::max(maxCells, cells); }
    void setAudioReady(const std::string& t) override { status = t; }
    std::string position, status;
    int steps = 0, maxCells = 0;
};

// Moves the UI thread's timers along the wall clock for a while.
void runFor(ManualTimers& timers, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto origin = std::chrono::steady_clock::now();
    const double base = timers.now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
        timers.advance(base + ms - timers.now());
    }
}

TEST(LivePlayback, TheDemoPatternSoundsThroughTheTransport) {
    PulseNullSink sink;
    if (!sink.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + sink.reason());
    setLanguage("en");
    ASSERT_TRUE(sink.startRecording());
    // The idle sink works in 2 s blocks: play once the first has arrived.
    ASSERT_TRUE(sink.waitForRecorder()) << "the recorder received nothing";

    Session session;
    session.data = makeProject(true);
    session.state = startEditorState(session.data);
    View view;
    ManualTimers timers(16);
    {
        Playback playback(timers, session, view, view, {});
        playback.transport().startPlayback();
        // The output opens off this thread; the timers look in on it.
        const auto opening = std::chrono::steady_clock::now();
        while (playback.transport().isStarting() &&
               std::chrono::steady_clock::now() - opening < std::chrono::seconds(3))
            runFor(timers, 0.005);
        // The server runs: a notice here is a failure of ours, not a missing resource.
        ASSERT_TRUE(view.notices.empty()) << "no live output: " << view.notices[0];
        ASSERT_TRUE(playback.transport().isPlaying());
        runFor(timers, 5.0);  // pattern A lasts 4.8 s
        EXPECT_GT(view.steps, 20) << "the frames showed the steps";
        EXPECT_GT(view.maxCells, 0) << "the master meter moved";
        auto* live = dynamic_cast<audio::AudioContext*>(playback.audio().context());
        ASSERT_NE(live, nullptr);
        std::printf("live context: %.0f Hz, %u-frame buffers, %llu underruns\n", live->sampleRate(),
                    live->bufferFrames(), static_cast<unsigned long long>(live->underrunCount()));
        playback.stopPlayback();
        EXPECT_EQ(view.position, "01:01:01");
        runFor(timers, 0.3);
    }
    const auto rec = sink.stopRecording();
    ASSERT_GT(rec.size(), 44100u * 5);

    const double rate = 44100;
    const double onset = firstSound(rec, rate, 0.01);
    ASSERT_GE(onset, 0) << "nothing was heard";
    // The recording against the same bars rendered offline.
    const Project& demo = session.data;
    const auto plan = exportPlan(demo, ExportSource::Pattern, demo.patterns[0].id, 1);
    // Keep the buffer alive: the span only views it.
    const auto rendered = renderExportAudio(demo, plan, 4.8, {}, {});
    const auto offline = rendered->getChannelData(0);
    for (double t = 0; t < 4.5; t += 0.25)
        EXPECT_GT(rms(rec, rate, onset + t, onset + t + 0.25), 0.005) << "silent at " << t << " s";
    const double ratio = rms(rec, rate, onset, onset + 4.5) / rms(offline, rate, 0, 4.5);
    EXPECT_GT(ratio, 0.6);
    EXPECT_LT(ratio, 1.6);
    EXPECT_LT(peak(rec), 0.999) << "clipped";
    std::printf("live recording: onset %.3f s, rms %.4f (offline %.4f), peak %.3f\n", onset,
                rms(rec, rate, onset, onset + 4.5), rms(offline, rate, 0, 4.5), peak(rec));
}

}  // namespace
}  // namespace tembrel::music
