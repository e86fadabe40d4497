/*
 * Joins a composer, its playback and a take to an output and timers that move when a test says so.
 * Actions on the composer reach playback, which reads the project back through the session. Each
 * pump renders one buffer if the device has a render callback, splits it into left and right, and
 * moves the timers by the same time.
 */
#pragma once
// A headless composer with live playback on a stand-in output device that
// renders when pumped, every frame kept: what the keyboard tests play into.

#include <memory>
#include <string>
#include <vector>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/ops/take.h"
#include "music/transport/playback.h"
#include "session.h"
#include "tests/support/manual_output.h"

namespace tembrel::music::test {

struct RigView : QuietView, ComposerView {
    void toast(const std::string& t) override { toasts.push_back(t); }
    // Accepts at once, so confirmed actions run without a dialog.
    void confirmAction(const std::string&, const std::string&, std::function<void()> fn) override { fn(); }
    void render(View) override { ++renders; }
    std::vector<std::string> toasts;
    int renders = 0;
};

struct ComposerSession : TransportSession {
    const Project& project() const override { return composer->project(); }
    const EditorState& editor() const override { return composer->editor(); }
    void followPattern(const std::string& id) override { composer->editor().selectedPattern = id; }
    Composer* composer = nullptr;
};

class KeyboardRig {
public:
    static constexpr unsigned RATE = 48000;
    static constexpr unsigned BUFFER = 256;

    KeyboardRig() {
        setLanguage("en");
        // The session is built before the composer, so its pointer is set here; reading the
        // project through it any earlier would dereference null.
        session.composer = &composer;
    }

    // One device callback, with the UI thread's timers moved by as much.
    void pump(int buffers = 1) {
        for (int i = 0; i < buffers; ++i) {
            if (device->render) {
                const std::vector<float> out = device->pump(BUFFER);
                for (std::size_t f = 0; f < BUFFER; ++f) {
                    left.push_back(out[2 * f]);
                    right.push_back(out[2 * f + 1]);
                }
            }
            // Moves on even with no render callback, so timers still run. One buffer is 256 /
            // 48000 s, about 5.33 ms.
            timers.advance(1000.0 * BUFFER / RATE);
        }
    }
    // Pumps until the audio clock has reached `time`.
    void pumpTo(double time) {
        // The guard ends the loop when the clock stands still, as it does at 0 without a context.
        for (int guard = 0; guard < 100000 && clock() < time; ++guard) pump();
    }
    double clock() { return playback.audio().context() ? playback.audio().context()->currentTime() : 0; }
    const Track& trackOf(const std::string& type) const {
        for (const Track& t : composer.project().tracks)
            if (t.type == type) return t;
        throw std::logic_error("no track of that type");
    }
    void select(const std::string& type) { composer.chooseTrack(trackOf(type).id); }

    std::shared_ptr<tembrel::testing::ManualOutput::Handle> device =
        std::make_shared<tembrel::testing::ManualOutput::Handle>();
    ManualTimers timers{16};
    ComposerSession session;
    RigView view;
    // Playback, composer and take each use members declared above them, so this order also keeps
    // destruction valid.
    Playback playback{timers, session, view, view, {}, ContextFactory([this] {
                          return std::unique_ptr<audio::BaseAudioContext>(std::make_unique<audio::AudioContext>(
                              std::make_unique<tembrel::testing::ManualOutput>(device, RATE)));
                      })};
    Composer composer{ComposerServices{&view, &timers, &playback}};
    ComposerTake take{composer};
    // Every frame the device rendered, from its first callback.
    std::vector<float> left, right;
};

}  // namespace tembrel::music::test
