// Keys played live into the composer's live mixer, judged by what the
// output device rendered: where a note starts, how long it sounds, which
// channel it went through.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/dsp/compressor_core.h"
#include "composer/model/factory.h"
#include "music/midi/live_keys.h"
#include "keyboard_rig.h"
#include "signal.h"

namespace tembrel::music {
namespace {

using namespace test;
constexpr double RATE = KeyboardRig::RATE;
// Every sound passes the master compressor's look-ahead.
const double LOOKAHEAD = std::min(int(audio::CompressorCore::PRE_DELAY_SECONDS * RATE), 1023) / RATE;

class PlayedKeys : public ::testing::Test {
protected:
    PlayedKeys() {
        // No reverb: a key's end is where its own sound ends.
        for (const Track& t : rig.composer.project().tracks) rig.composer.setTrackReverb(t.id, 0);
        keys.setOnSoundEnd([this](int key) { ended.push_back(key); });
    }
    std::span<const float> left() const { return rig.left; }
    // Level of the left channel over [from, to) seconds of the stream.
    double level(double from, double to) const { return rms(rig.left, RATE, from, to); }

    KeyboardRig rig;
    LiveKeys keys{rig.playback.audio(), rig.session, {}, rig.timers,
                  [this](const std::string& t) { rig.view.notices.push_back(t); }};
    std::vector<int> ended;
};

TEST_F(PlayedKeys, AKeySoundsAtOnceWhileStoppedAndUntilItsNoteOff) {
    rig.select("violin");
    rig.pump(4);  // nothing yet: no context is made before the first key
    EXPECT_EQ(rig.playback.audio().context(), nullptr);
    keys.noteOn(67, 100);
    ASSERT_NE(rig.playback.audio().context(), nullptr) << (rig.view.notices.empty() ? "" : rig.view.notices[0]);
    const double down = rig.clock();
    rig.pump(300);  // 1.6 s
    // Its first sample: the next frame the device renders, behind the
    // master compressor's look-ahead.
    const double onset = firstSound(left(), RATE, 1e-6);
    EXPECT_GE(onset, down + LOOKAHEAD - 1e-9);
    EXPECT_LE(onset, down + LOOKAHEAD + 8 / RATE);
    EXPECT_GT(level(down + 1.2, down + 1.5), 0.3 * level(down + 0.2, down + 0.4)) << "held, it sounds on";
    const double up = rig.clock();
    keys.noteOff(67);
    EXPECT_EQ(ended, std::vector<int>{67});
    rig.pump(100);
    // The violin's release (0.19 s) and its sources' stop (0.24 s).
    EXPECT_GT(level(up, up + 0.05), 0.01);
    EXPECT_LT(lastSound(left(), RATE, 1e-4), up + LOOKAHEAD + 0.25);
    EXPECT_EQ(keys.sounding(), 0);
}

TEST_F(PlayedKeys, TheSustainPedalHoldsKeysUntilItComesUp) {
    rig.select("violin");
    keys.sustain(true);
    keys.noteOn(67, 100);
    rig.pump(40);
    keys.noteOff(67);
    EXPECT_TRUE(ended.empty()) << "the pedal holds it";
    rig.pump(150);  // 0.8 s past the note-off
    const double pedalUp = rig.clock();
    EXPECT_GT(level(pedalUp - 0.2, pedalUp), 0.01);
    keys.sustain(false);
    EXPECT_EQ(ended, std::vector<int>{67});
    rig.pump(100);
    EXPECT_LT(lastSound(left(), RATE, 1e-4), pedalUp + LOOKAHEAD + 0.25);
    // With the pedal up, a note-off ends the key at once.
    keys.noteOn(69, 100);
    rig.pump(20);
    keys.noteOff(69);
    EXPECT_EQ(ended.back(), 69);
}

TEST_F(PlayedKeys, ADrumTrackPlaysItsOneSoundWhateverTheKey) {
    rig.select("kick");
    // The master compressor's detector starts at rest: a first hit wakes it.
    keys.noteOn(60, 127);
    rig.pump(200);
    keys.noteOn(40, 127);
    const double first = rig.clock();
    keys.noteOff(40);
    rig.pump(200);  // ~1 s: the kick and the compressor settle
    keys.noteOn(90, 127);
    const double second = rig.clock();
    rig.pump(200);
    ASSERT_GT(level(first, first + 0.3), 0.01);
    for (double t = 0; t < 0.6; t += 0.05)
        EXPECT_NEAR(level(first + t, first + t + 0.05), level(second + t, second + t + 0.05), 1e-4) << t;
}

TEST_F(PlayedKeys, TheTracksChannelAppliesVolumePanMuteAndSolo) {
    rig.select("piano");
    const Track& piano = rig.trackOf("piano");
    auto strike = [&] {
        rig.pump(40);  // the mixer's glides settle
        keys.noteOn(60, 100);
        const double at = rig.clock();
        rig.pump(60);
        keys.noteOff(60);
        rig.pump(150);
        return std::pair{rms(rig.left, RATE, at, at + 0.3), rms(rig.right, RATE, at, at + 0.3)};
    };
    strike();  // wakes the master compressor's detector
    const auto [l, r] = strike();
    ASSERT_GT(l, 0.005);
    EXPECT_NEAR(l, r, l * 0.05) << "centred";
    rig.composer.setTrackPan(piano.id, 100);
    const auto [pl, pr] = strike();
    EXPECT_LT(pl, l * 0.02) << "hard right";
    EXPECT_GT(pr, r * 1.2);
    rig.composer.setTrackPan(piano.id, 0);
    rig.composer.setTrackVolume(piano.id, 35);  // half of 0.7
    EXPECT_NEAR(strike().first, l / 2, l * 0.1);
    rig.composer.toggleMute(piano.id);
    EXPECT_LT(strike().first, 1e-4) << "muted";
    rig.composer.toggleMute(piano.id);
    rig.composer.toggleSolo(rig.trackOf("bass").id);
    EXPECT_LT(strike().first, 1e-4) << "another track soloed";
}

TEST_F(PlayedKeys, KeysPlayOverTheTransportAndStopSilencesThem) {
    rig.composer.newProject();  // empty patterns: only the key sounds
    rig.select("violin");
    rig.playback.transport().startPlayback();
    ASSERT_TRUE(rig.playback.isPlaying());
    rig.pump(40);
    keys.noteOn(67, 100);
    const double down = rig.clock();
    rig.pump(60);
    EXPECT_GT(level(down + 0.1, down + 0.3), 0.01);
    // Stop, and the key comes up at once: the release must not undo the
    // stop's silencing (a stop time later than the silence's).
    rig.playback.stopPlayback();
    const double stopped = rig.clock();
    keys.noteOff(67);
    rig.pump(10);
    EXPECT_EQ(rig.playback.audio().context()->activeSourceCount(), 0u) << "the release revived the stopped sources";
    rig.pump(200);
    EXPECT_LT(lastSound(left(), RATE, 1e-4), stopped + LOOKAHEAD + 0.1);
}

TEST_F(PlayedKeys, ARepeatedKeyReleasesItsFormerSound) {
    rig.select("violin");
    keys.noteOn(67, 100);
    rig.pump(20);
    keys.noteOn(67, 60);
    EXPECT_EQ(ended, std::vector<int>{67});
    EXPECT_EQ(keys.sounding(), 1);
    keys.releaseAll();
    EXPECT_EQ(keys.sounding(), 0);
    EXPECT_EQ(ended.size(), 2u);
}

// The first key of a run opens the output off the UI thread; the key sounds
// once it is open, unless that took longer than a key may wait.
class PlayedKeysOpening : public ::testing::Test {
protected:
    ContextOpener opener() {
        return [this] {
            return std::make_unique<audio::AudioContextOpening>([this] {
                return std::unique_ptr<audio::OutputStream>(std::make_unique<tembrel::testing::ManualOutput>(device));
            });
        };
    }
    // Moves the timers by `step` at a time while the opening's threads work.
    bool until(const std::function<bool()>& done, double step) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            timers.advance(step);
        }
        return true;
    }
    double heard() {
        double sum = 0;
        for (int i = 0; i < 40; ++i)
            for (float s : device->pump(256)) sum += std::fabs(s);
        return sum;
    }

    std::shared_ptr<tembrel::testing::ManualOutput::Handle> device =
        std::make_shared<tembrel::testing::ManualOutput::Handle>();
    ManualTimers timers{16};
    PlainSession session;
    QuietView view;
    Playback playback{timers, session, view, view, {}, opener()};
    LiveKeys keys{playback.audio(), session, {}, timers, [this](const std::string& t) { view.notices.push_back(t); }};
};

TEST_F(PlayedKeysOpening, AKeySoundsOnceTheOutputIsOpenIfItCameSoonEnough) {
    session.data = makeProject(true);
    session.state = startEditorState(session.data);
    device->openGate.shut();
    keys.noteOn(60, 100);
    keys.noteOn(64, 100);
    keys.noteOff(64);  // up before the output opened: it never sounds
    EXPECT_EQ(playback.audio().context(), nullptr);
    device->openGate.open();
    ASSERT_TRUE(until([&] { return playback.audio().context() != nullptr; }, 1));
    EXPECT_GT(heard(), 0);
    EXPECT_TRUE(view.notices.empty());
}

TEST_F(PlayedKeysOpening, AKeyThatWaitedTooLongIsDropped) {
    session.data = makeProject(true);
    session.state = startEditorState(session.data);
    device->openGate.shut();
    keys.noteOn(60, 100);
    timers.advance(LiveKeys::OPEN_LATE_MS + 50);
    device->openGate.open();
    ASSERT_TRUE(until([&] { return playback.audio().context() != nullptr; }, 1));
    EXPECT_EQ(heard(), 0);
}

}  // namespace
}  // namespace tembrel::music
