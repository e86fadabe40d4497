#pragma once
// The live context and its one mixer graph: made on the first preview or
// start of playback, followed by updateGraph, discarded by silence.
// UI thread only; the real output is opened off it (audio::AudioContextOpening)
// and the UI thread looks in on the opening from a timer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine/engine.h"
#include "music/mixer/graph.h"
#include "music/transport/transport_ports.h"
#include "music/voices/voices.h"
#include "composer/util/timers.h"

namespace tembrel::music {

inline constexpr double SILENCE_DISCONNECT_MS = 65;
inline constexpr double PREVIEW_SECONDS = 0.32;
// How often the live context's events (ended, state) are handed to the UI thread.
inline constexpr double EVENT_DISPATCH_MS = 20;

// The controls the live audio writes.
class LiveAudioView {
public:
    virtual ~LiveAudioView() = default;
    // The footer's audio-status: class `ready` and the status dot followed
    // by text ("Audio aktif · 48 kHz" in the current language).
    virtual void setAudioReady(const std::string& text) = 0;
    // The one transient notice.
    virtual void notice(const std::string& text) = 0;
};

// How long a start or preview waits for the output to open before the user
// is told there is none: a sound server that stopped answering would keep
// it for minutes. How often the opening is looked at meanwhile.
inline constexpr double OPEN_LIMIT_MS = 4000;
inline constexpr double OPEN_POLL_MS = 5;
// A preview asked for while the output opens sounds once it is open if that
// came this soon after the press; a later one would no longer belong to it.
inline constexpr double PREVIEW_LATE_MS = 250;

// Makes the live context at once (tests: a stand-in device, an offline
// context); throws UserError when no output can be opened.
using ContextFactory = std::function<std::unique_ptr<audio::BaseAudioContext>()>;
// Starts opening the live context off the UI thread; throws UserError when
// it cannot even start.
using ContextOpener = std::function<std::unique_ptr<audio::AudioContextOpening>()>;
// The real one: an audio::AudioContext on the default output.
ContextOpener defaultLiveContextOpener();

class LiveAudio : public LiveSound {
public:
    LiveAudio(Timers& timers, std::function<const Project&()> project, SampleLookup samples, LiveAudioView& view,
              ContextOpener opener = defaultLiveContextOpener());
    LiveAudio(Timers& timers, std::function<const Project&()> project, SampleLookup samples, LiveAudioView& view,
              ContextFactory factory);
    ~LiveAudio() override;

    // Makes the live context ready and the live graph present; returns the
    // context. Throws UserError when there is no live output. Only with a
    // context at hand or a factory: an opening cannot be waited for.
    audio::BaseAudioContext& ensureAudioNow();

    // LiveSound. Without a context, opening one: `done` runs once it is
    // open, or with UserError(NO_AUDIO_OUTPUT) when it fails or takes longer
    // than OPEN_LIMIT_MS; silence() cancels the opening and drops `done`
    // unrun.
    void ensureAudio(std::function<void(std::exception_ptr)> done) override;
    // An opening of the output is under way.
    bool opening() const { return opening_ != nullptr; }
    double currentTime() const override;
    bool hasGraph() const override { return graph_ != nullptr; }
    void updateGraph() override;
    void silence() override;
    bool playStep(const Pattern& pattern, int step, double when) override;
    void click(double time, bool accent) override;
    double masterLevel() override;
    void channelLevels(const std::function<void(const std::string&, double)>& fn) override;

    // One short note at once: through the track's channel when it has one
    // (velocity 0.72), else straight into the compressor (0.55). Failures
    // become a notice. While the output opens, the note waits for it (at
    // most PREVIEW_LATE_MS) and never holds the UI thread.
    void previewInstrument(std::string_view type, int pitch, const Track* track);

    // Runs when the platform suspends the live context (the transport pauses
    // if it is playing).
    void setOnSuspended(std::function<void()> fn) { onSuspended_ = std::move(fn); }
    // Runs when the output device stops serving the live context (stalled,
    // unplugged, its server gone), before the context is let go: the
    // transport stops. The user is told once; the next ensureAudio opens the
    // device afresh.
    void setOnOutputLost(std::function<void()> fn) { onOutputLost_ = std::move(fn); }

    audio::BaseAudioContext* context() { return context_.get(); }
    MixerGraph* graph() { return graph_.get(); }
    LiveSources& liveSources() { return live_; }

private:
    struct Waiter {
        std::function<void(std::exception_ptr)> done;
        bool preview = false;  // tells nobody of a failure that a start reports
    };
    bool contextFailed() const;
    void install(std::unique_ptr<audio::BaseAudioContext> context);
    audio::BaseAudioContext& prepare();
    void dropContext();
    void outputLost();
    void beginOpening(Waiter waiter);
    void pollOpening();
    void endOpening(std::exception_ptr error);
    void cancelOpening();
    void sound(std::string_view type, int pitch, const Track* track);

    Timers& timers_;
    std::function<const Project&()> project_;
    SampleLookup samples_;
    LiveAudioView& view_;
    ContextFactory factory_;
    ContextOpener opener_;
    std::unique_ptr<audio::BaseAudioContext> context_;
    std::unique_ptr<audio::AudioContextOpening> opening_;
    std::vector<Waiter> waiters_;
    Timers::Id openPollId_ = 0, openLimitId_ = 0;
    std::shared_ptr<MixerGraph> graph_;
    LiveSources live_;
    Timers::Id dispatchId_ = 0;
    std::function<void()> onSuspended_;
    std::function<void()> onOutputLost_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tembrel::music
