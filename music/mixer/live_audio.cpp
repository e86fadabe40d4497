/*
 * Keeps one live audio context and one mixer graph, and opens the output on demand. With a factory
 * the context is made on the spot; with an opener, callers wait in waiters_ while a timer polls
 * the opening, and endOpening answers them on success, failure or timeout. Both paths meet in
 * install, which starts the event dispatch, and prepare, which resumes the context and builds the
 * graph. updateGraph, playStep and click do nothing without a graph, so ensureAudio has to come
 * first. silence discards the graph but keeps the context, while dropContext lets both go.
 */
#include "music/mixer/live_audio.h"

#include <cmath>
#include <stdexcept>

#include "music/mixer/timing.h"
#include "composer/i18n/i18n.h"
#include "composer/model/editor_state.h"
#include "composer/model/instruments.h"
#include "base/error.h"
#include "composer/util/number.h"

namespace tembrel::music {

namespace {

// The exception's message doubles as its translation key, hence tr around what(). Anything thrown
// that is not a std::exception is reported as a missing output.
std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return tr(e.what());
    } catch (...) {
        return tr(audio::NO_AUDIO_OUTPUT);
    }
}

}  // namespace

ContextOpener defaultLiveContextOpener() {
    return [] { return std::make_unique<audio::AudioContextOpening>(); };
}

// Sets opener_ and leaves factory_ empty. An empty factory_ is what ensureAudio and
// previewInstrument test to choose the waiting path over the immediate one.
LiveAudio::LiveAudio(Timers& timers, std::function<const Project&()> project, SampleLookup samples,
                     LiveAudioView& view, ContextOpener opener)
    : timers_(timers), project_(std::move(project)), samples_(std::move(samples)), view_(view),
      opener_(std::move(opener)) {}

LiveAudio::LiveAudio(Timers& timers, std::function<const Project&()> project, SampleLookup samples,
                     LiveAudioView& view, ContextFactory factory)
    : timers_(timers), project_(std::move(project)), samples_(std::move(samples)), view_(view),
      factory_(std::move(factory)) {}

LiveAudio::~LiveAudio() {
    *alive_ = false;
    if (dispatchId_) timers_.clear(dispatchId_);
    // An opening still in its device is left to its own thread.
    cancelOpening();
    // The context goes first: its pending handlers point into this object.
    graph_.reset();
    context_.reset();
}

// Only a real AudioContext can report failure; with no context, or one of another kind, the cast
// gives null and the answer is false.
bool LiveAudio::contextFailed() const {
    const auto* live = dynamic_cast<const audio::AudioContext*>(context_.get());
    return live && live->failed();
}

// Sources and graph go before the context they were made from. The dispatch timer is cleared as
// well, because install starts a new one with the next context and would otherwise overwrite its
// id.
void LiveAudio::dropContext() {
    live_.stopAll();
    graph_.reset();
    if (dispatchId_) timers_.clear(dispatchId_);
    dispatchId_ = 0;
    context_.reset();
}

void LiveAudio::outputLost() {
    // Playback stops first, while the graph it fades out still exists.
    if (onOutputLost_) onOutputLost_();
    dropContext();
    view_.notice(tr(audio::NO_AUDIO_OUTPUT));
}

void LiveAudio::install(std::unique_ptr<audio::BaseAudioContext> context) {
    context_ = std::move(context);
    std::weak_ptr<bool> alive = alive_;
    context_->setOnStateChange([this, alive] {
        // The handler captures this, so it first makes sure that the object, and the context it
        // asks for its state, still exist.
        if (alive.expired() || !context_) return;
        if (context_->state() == audio::AudioContextState::Suspended && onSuspended_) onSuspended_();
    });
    // The context is let go only once its own dispatch has returned.
    dispatchId_ = timers_.setInterval(EVENT_DISPATCH_MS, [this] {
        if (!context_) return;
        context_->dispatchEvents();
        if (contextFailed()) outputLost();
    });
}

audio::BaseAudioContext& LiveAudio::prepare() {
    // Resuming applies to a real AudioContext alone; contexts of another kind go straight on to
    // the graph.
    if (auto* live = dynamic_cast<audio::AudioContext*>(context_.get());
        live && live->state() != audio::AudioContextState::Running) {
        try {
            live->resume();
        } catch (...) {
            // Not kept: the next try opens the device again.
            dropContext();
            throw;
        }
    }
    // silence leaves graph_ null while the context lives on, so a restart builds a new graph here
    // without opening the device again.
    if (!graph_) graph_ = createGraph(*context_, project_());
    view_.setAudioReady(tr("Audio aktif · {rate} kHz", {{"rate", formatNumber(context_->sampleRate() / 1000.0)}}));
    return *context_;
}

audio::BaseAudioContext& LiveAudio::ensureAudioNow() {
    // A failed context is never reused: this opens the device afresh.
    if (contextFailed()) outputLost();
    if (!context_) {
        if (!factory_) throw std::logic_error("LiveAudio::ensureAudioNow while the output opens off the UI thread");
        install(factory_());
    }
    return prepare();
}

void LiveAudio::ensureAudio(std::function<void(std::exception_ptr)> done) {
    if (contextFailed()) outputLost();
    // With neither a context nor a factory the answer comes later, from endOpening. In the other
    // cases done runs before this method returns.
    if (!context_ && !factory_) {
        beginOpening({std::move(done), false});
        return;
    }
    try {
        ensureAudioNow();
    } catch (...) {
        done(std::current_exception());
        return;
    }
    // Called outside the try, so an exception thrown by done itself is not caught here and cannot
    // make done run a second time.
    done(nullptr);
}

void LiveAudio::beginOpening(Waiter waiter) {
    waiters_.push_back(std::move(waiter));
    // Later callers join the opening already under way, sharing its poll timer and its time limit,
    // which counts from the first request.
    if (opening_) return;
    try {
        opening_ = opener_();
    } catch (...) {
        // A failed start of the opening is answered at once, so the waiter hears of it before the
        // call that added it returns.
        endOpening(std::current_exception());
        return;
    }
    openPollId_ = timers_.setInterval(OPEN_POLL_MS, [this] { pollOpening(); });
    openLimitId_ = timers_.setTimeout(OPEN_LIMIT_MS, [this] {
        openLimitId_ = 0;
        // Given up: whatever the device does later, its thread closes it.
        endOpening(std::make_exception_ptr(UserError(audio::NO_AUDIO_OUTPUT)));
    });
}

void LiveAudio::pollOpening() {
    if (!opening_ || !opening_->poll()) return;
    // Taken out of the member first: opening() is already false while the context is installed,
    // and the opening object lives until this function ends.
    const std::unique_ptr<audio::AudioContextOpening> opening = std::move(opening_);
    std::exception_ptr error;
    try {
        install(opening->take());
        prepare();
    } catch (...) {
        // Held rather than rethrown, since this runs from a timer and the waiters are the ones to
        // be told.
        error = std::current_exception();
    }
    endOpening(error);
}

void LiveAudio::endOpening(std::exception_ptr error) {
    // The waiters move to a local list because cancelOpening empties waiters_. Cancelling before
    // the callbacks run also means a callback may ask for audio again and begin a new opening
    // without this one disturbing it.
    std::vector<Waiter> waiters = std::move(waiters_);
    cancelOpening();
    bool told = false;
    for (Waiter& w : waiters) {
        if (error && w.preview) continue;
        w.done(error);
        told = true;
    }
    // Previews alone: one notice for them all.
    if (error && !told && !waiters.empty()) view_.notice(errorText(error));
}

void LiveAudio::cancelOpening() {
    opening_.reset();
    waiters_.clear();
    if (openPollId_) timers_.clear(openPollId_);
    if (openLimitId_) timers_.clear(openLimitId_);
    openPollId_ = openLimitId_ = 0;
}

double LiveAudio::currentTime() const { return context_ ? context_->currentTime() : 0; }

void LiveAudio::updateGraph() {
    if (!context_ || !graph_) return;
    const Project& project = project_();
    MixerGraph& g = *graph_;
    const double now = context_->currentTime();
    g.hasSolo = anySolo(project);
    for (const Track& track : project.tracks) {
        Channel* ch = g.channel(track.id);
        if (!ch) ch = &createChannel(*context_, g, track);
        // Mute wins over solo. With track A soloed, an unsoloed track B goes to 0 even when
        // unmuted, and A does too if it is also muted.
        const bool on = !track.mute && (!g.hasSolo || track.solo);
        // Gains glide to their targets with a short time constant instead of jumping, which would
        // be heard as a click.
        ch->input->gain().setTargetAtTime(on ? static_cast<float>(track.volume) : 0.f, now, 0.015);
        ch->pan->pan().setTargetAtTime(static_cast<float>(track.pan), now, 0.02);
        ch->send->gain().setTargetAtTime(static_cast<float>(track.reverb * REVERB_SEND), now, 0.02);
    }
    // Ids are collected first, so that channels is not changed while the loop is walking it.
    std::vector<std::string> gone;
    for (auto& [id, ch] : g.channels)
        if (!project.findTrack(id)) {
            ch.disconnect();
            gone.push_back(id);
        }
    for (const auto& id : gone) g.removeChannel(id);
    g.master->gain().setTargetAtTime(static_cast<float>(project.master), now, 0.015);
}

void LiveAudio::silence() {
    // Nothing may start sounding after this: a start or preview still
    // waiting for the output is called off.
    cancelOpening();
    live_.stopAll();
    if (!graph_) return;
    // Moving the graph out makes hasGraph() false at once, so no further step or click can be
    // scheduled into the part that is fading.
    std::shared_ptr<MixerGraph> old = std::move(graph_);
    graph_.reset();
    const double now = context_->currentTime();
    // Earlier automation on the master gain is cancelled first, so that it cannot work against the
    // fade to zero.
    old->master->gain().cancelScheduledValues(now);
    old->master->gain().setTargetAtTime(0.f, now, 0.008);
    // The old graph fades out while a new one may already play.
    timers_.setTimeout(SILENCE_DISCONNECT_MS, [old] { old->disconnect(); });
}

bool LiveAudio::playStep(const Pattern& pattern, int step, double when) {
    // True here means no sample was found missing: the transport shows its missing-sample notice
    // on false, and having no graph is not that case.
    if (!context_ || !graph_) return true;
    return schedulePatternStep(*context_, *graph_, pattern, step, when, project_(), &live_, samples_,
                               VoiceFailure::Skip);
}

void LiveAudio::click(double time, bool accent) {
    if (!context_ || !graph_) return;
    auto osc = context_->createOscillator();
    osc->frequency().setValue(accent ? 1400.f : 1000.f);
    auto gain = context_->createGain();
    gain->gain().setValueAtTime(0.12f, time);
    // An exponential ramp cannot reach zero, so it ends at 0.0001. The oscillator stops 5 ms after
    // the ramp ends, at 0.04 s.
    gain->gain().exponentialRampToValueAtTime(0.0001f, time + 0.035);
    osc->connect(*gain);
    // Goes straight to the compressor, past the track channels, so mute and solo do not affect the
    // click.
    gain->connect(*graph_->compressor);
    osc->start(time);
    osc->stop(time + 0.04);
    live_.add(osc);
    // The handler is stored in the oscillator itself; a strong reference to it there would form a
    // cycle and keep it from being freed.
    std::weak_ptr<audio::AudioScheduledSourceNode> weak = osc;
    LiveSources* live = &live_;
    std::weak_ptr<bool> alive = alive_;
    osc->setOnEnded([weak, gain, live, alive] {
        if (auto s = weak.lock()) {
            // live points into this object, so it is used only while alive_ exists. The nodes are
            // disconnected either way.
            if (!alive.expired()) live->remove(s.get());
            s->disconnect();
        }
        gain->disconnect();
    });
}

double LiveAudio::masterLevel() { return graph_ ? meterLevel(*graph_->analyser, graph_->data) : 0; }

void LiveAudio::channelLevels(const std::function<void(const std::string&, double)>& fn) {
    if (!graph_) return;
    for (auto& [id, ch] : graph_->channels) fn(id, meterLevel(*ch.analyser, ch.data));
}

void LiveAudio::previewInstrument(std::string_view type, int pitch, const Track* track) {
    if (contextFailed()) outputLost();
    if (!context_ && !factory_) {
        std::weak_ptr<bool> alive = alive_;
        // The note may sound after this call has returned, so the type is copied out of its view
        // and the track is kept by id, since an edit could leave a pointer dangling. An empty id
        // stands for no track.
        beginOpening({[this, alive, asked = timers_.now(), type = std::string(type), pitch,
                       trackId = track ? track->id : std::string()](std::exception_ptr error) {
                          // Measured from the request, not from the start of the opening: with the
                          // 250 ms limit, a note asked for at 1000 still sounds at 1250 but not at
                          // 1251.
                          if (error || alive.expired() || timers_.now() - asked > PREVIEW_LATE_MS) return;
                          const Track* t = trackId.empty() ? nullptr : project_().findTrack(trackId);
                          if (!trackId.empty() && !t) return;  // the track went meanwhile
                          sound(type, pitch, t);
                      },
                      true});
        return;
    }
    try {
        ensureAudioNow();
    } catch (const std::exception& e) {
        view_.notice(tr(e.what()));
        return;
    }
    sound(type, pitch, track);
}

void LiveAudio::sound(std::string_view type, int pitch, const Track* track) {
    if (!context_ || !graph_) return;  // silenced meanwhile
    try {
        audio::BaseAudioContext& ctx = *context_;
        const Project& project = project_();
        Channel* ch = track ? graph_->channel(track->id) : nullptr;
        // A track that has no channel in the graph yet is treated like no track: its note goes to
        // the compressor at the lower velocity.
        audio::AudioNode& dest = ch ? static_cast<audio::AudioNode&>(*ch->input) : *graph_->compressor;
        const SampleInfo* sample = project.findSample(type);
        std::shared_ptr<const audio::AudioBuffer> buffer = sample && samples_ ? samples_(sample->id) : nullptr;
        triggerVoice(ctx, dest, type, pitch, ctx.currentTime() + 0.01, PREVIEW_SECONDS, ch ? 0.72 : 0.55, &live_,
                     sample, std::move(buffer));
    } catch (const std::exception& e) {
        view_.notice(tr(e.what()));
    }
}

}  // namespace tembrel::music
