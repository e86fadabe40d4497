#pragma once
// The live context and its one mixer graph: made on the first preview or
// start of playback, followed by updateGraph, discarded by silence.
// UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// Makes the live context; throws UserError when no output can be opened.
using ContextFactory = std::function<std::unique_ptr<audio::BaseAudioContext>()>;
// The real one: an audio::AudioContext on the default output.
ContextFactory defaultLiveContextFactory();

class LiveAudio : public LiveSound {
public:
    LiveAudio(Timers& timers, std::function<const Project&()> project, SampleLookup samples, LiveAudioView& view,
              ContextFactory factory = defaultLiveContextFactory());
    ~LiveAudio() override;

    // Makes the live context ready and the live graph present; returns the
    // context. Throws UserError when there is no live output.
    audio::BaseAudioContext& ensureAudioNow();

    // LiveSound
    void ensureAudio(std::function<void(std::exception_ptr)> done) override;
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
    // become a notice.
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
    bool contextFailed() const;
    void dropContext();
    void outputLost();

    Timers& timers_;
    std::function<const Project&()> project_;
    SampleLookup samples_;
    LiveAudioView& view_;
    ContextFactory factory_;
    std::unique_ptr<audio::BaseAudioContext> context_;
    std::shared_ptr<MixerGraph> graph_;
    LiveSources live_;
    Timers::Id dispatchId_ = 0;
    std::function<void()> onSuspended_;
    std::function<void()> onOutputLost_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tembrel::music
