/*
 * Starts a note whose length is not yet known and keeps, as a closure, the way to end it.
 * HeldVoice::start() passes drums to triggerVoice with nothing left to release, gives melodic
 * samples to sample(), and has the other instruments lay out their nodes through a Builder, whose
 * finish() comes after the last node because it empties the builder. When release() runs the
 * closure, it works out by formula where the envelope stands at that moment, replaces the rest of
 * it with a fade from there, and moves the sources' stop time to match. Times are seconds on the
 * context's clock, and one voice's nodes share one start, `when`.
 */
#include "music/voices/held_voice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.h"

namespace tembrel::music {

using audio::AudioNode;
using audio::AudioScheduledSourceNode;
using audio::BaseAudioContext;
using audio::BiquadFilterNode;
using audio::BiquadFilterType;
using audio::GainNode;
using audio::OscillatorType;

namespace {

// The recipes' numbers are triggerVoice's (voices.cpp); a test plays both
// and compares them, so a change to one shows in the other.

// A voice's nodes, started with no stop: the release stops the sources.
class Builder {
public:
    // A start already past is moved up to the clock: asked for 1.00 when the clock shows 1.02, the
    // note begins at 1.02. Without this the attack would be partly over before the first sample
    // sounded, and the release formulas would count from the wrong moment.
    Builder(BaseAudioContext& context, AudioNode& destination, double time)
        : when(std::max(time, context.currentTime())), ctx_(context), dest_(destination) {}

    std::shared_ptr<GainNode> gain(double value) {
        auto g = ctx_.createGain();
        g->gain().setValue(static_cast<float>(value));
        nodes_.push_back(g);
        return g;
    }
    // The node goes into nodes_, apart from the sources, so finish() can keep it connected until
    // the last source has ended. The caller connects its output.
    std::shared_ptr<BiquadFilterNode> filter(BiquadFilterType kind, double frequency, double q = 0.7) {
        auto f = ctx_.createBiquadFilter();
        f->setType(kind);
        f->frequency().setValue(static_cast<float>(frequency));
        f->Q().setValue(static_cast<float>(q));
        nodes_.push_back(f);
        return f;
    }
    // Connects and starts the oscillator at once, so `out` has to exist first: recipes are built
    // from the output back to the sources. `detune` is in cents.
    std::shared_ptr<audio::OscillatorNode> osc(OscillatorType kind, double frequency, AudioNode& out,
                                               double detune = 0) {
        auto o = ctx_.createOscillator();
        o->setType(kind);
        o->frequency().setValueAtTime(static_cast<float>(frequency), when);
        o->detune().setValue(static_cast<float>(detune));
        o->connect(out);
        o->start(when);
        sources_.push_back(o);
        return o;
    }
    AudioNode& destination() { return dest_; }

    // Every source leaves the live set and disconnects when it ends; the
    // last one disconnects the rest. Returns the sources for the release.
    std::vector<std::shared_ptr<AudioScheduledSourceNode>> finish(LiveSources* live) {
        // One counter shared by the sources' handlers: piano starts four oscillators, so the
        // fourth handler to run brings it to 0 and disconnects the gains and filters.
        // Disconnecting them earlier would cut off sources still sounding through them.
        auto remaining = std::make_shared<std::size_t>(sources_.size());
        auto nodes = std::make_shared<std::vector<std::shared_ptr<AudioNode>>>(std::move(nodes_));
        for (auto& source : sources_) {
            if (live) live->add(source);
            // The handler belongs to the source, so a strong pointer here would make the source
            // keep itself alive. `live` is held as a plain pointer and has to outlive these
            // callbacks.
            std::weak_ptr<AudioScheduledSourceNode> weak = source;
            source->setOnEnded([weak, live, remaining, nodes] {
                if (auto s = weak.lock()) {
                    if (live) live->remove(s.get());
                    s->disconnect();
                }
                if (--*remaining == 0) {
                    for (auto& n : *nodes) n->disconnect();
                    nodes->clear();
                }
            });
        }
        return std::move(sources_);
    }

    const double when;

private:
    BaseAudioContext& ctx_;
    AudioNode& dest_;
    std::vector<std::shared_ptr<AudioNode>> nodes_;
    std::vector<std::shared_ptr<AudioScheduledSourceNode>> sources_;
};

using Sources = std::vector<std::shared_ptr<AudioScheduledSourceNode>>;

void stopAll(const Sources& sources, double time) {
    for (const auto& s : sources) s->stop(time);
}

// Where a gain stands at `time` on an exponential ramp from (t0, v0) to (t1, v1).
double onExponentialRamp(double v0, double t0, double v1, double t1, double time) {
    // Past the ramp's end the value stays at v1. Before it, equal times multiply by equal factors:
    // halfway from 0.1 to 0.001 gives 0.01, not the midpoint 0.0505. v0 has to be nonzero and t1
    // later than t0.
    if (time >= t1) return v1;
    return v0 * std::pow(v1 / v0, (time - t0) / (t1 - t0));
}

// From `value` at `time`, an exponential fall to 0.0001 reached at `end`.
void fallFrom(audio::AudioParam& gain, double value, double time, double end) {
    // Cancelling drops a ramp that ends after `time`, and the gain would jump back to where that
    // ramp began; setting `value` at `time` holds it in place and gives the new ramp its starting
    // point. The 1e-7 floor is there because an exponential ramp cannot start from zero.
    gain.cancelScheduledValues(time);
    gain.setValueAtTime(static_cast<float>(std::max(value, 1e-7)), time);
    gain.exponentialRampToValueAtTime(0.0001f, end);
}

bool drumType(std::string_view type) {
    return type == "kick" || type == "snare" || type == "hihat" || type == "openhat" || type == "clap" ||
           type == "tom";
}

// The envelope of the instruments whose hold is the note's length (`env`
// with hold d): attack, then an ease toward the half level they end on.
struct OpenEnvelope {
    // The closure works on a copy of this struct; the shared pointer makes both refer to the same
    // gain node.
    std::shared_ptr<GainNode> gain;
    double level, attack;

    // The builder's gain starts at 0, so nothing is heard before b.when. The ease begins exactly
    // where the attack ends, which at() relies on.
    OpenEnvelope(Builder& b, double levelIn, double attackIn) : level(levelIn), attack(attackIn) {
        gain = b.gain(0);
        gain->connect(b.destination());
        auto& p = gain->gain();
        p.setValueAtTime(0.0001f, b.when);
        p.linearRampToValueAtTime(static_cast<float>(level), b.when + attack);
        p.setTargetAtTime(static_cast<float>(half()), b.when + attack, HELD_EASE_SECONDS);
    }
    // The floor keeps the half level above 0.0001, where the release ends, so even the quietest
    // note falls on release.
    double half() const { return std::max(0.0002, level * 0.5); }
    // `time` is past the attack: every release comes after the minimum length.
    double at(double when, double time) const {
        // The same curve setTargetAtTime follows. Violin at v = 1 has level 0.17 and half level
        // 0.085; 0.3 s after the attack it stands at 0.085 + 0.085 x e^-1, about 0.116.
        return half() + (level - half()) * std::exp(-(time - when - attack) / HELD_EASE_SECONDS);
    }
};

// Violin, sub bass, dream pad: minimum length, release, and how long the
// sources run past the note's end, as their recipes have them.
struct Sustained {
    double minLength, release, tail;
};

std::function<void(double)> sustainedRelease(double when, OpenEnvelope env, Sources sources, Sustained shape) {
    return [when, env, sources = std::move(sources), shape](double time) {
        const double end = std::max(time, when + shape.minLength);
        fallFrom(env.gain->gain(), env.at(when, end), end, end + shape.release);
        stopAll(sources, end + shape.tail);
    };
}

// Each partial has its own gain and decay, so the higher ones die away sooner and the held note
// grows duller. The release therefore fades every gain separately from its own level.
std::function<void(double)> piano(Builder& b, bool electric, double f, double v, LiveSources* live) {
    struct Partial {
        double ratio, level;
    };
    static constexpr Partial PIANO[] = {{1, 0.32}, {2, 0.10}, {3, 0.043}, {4.01, 0.018}};
    static constexpr Partial EPIANO[] = {{1, 0.34}, {2, 0.085}, {3, 0.02}};
    const double release = electric ? 0.5 : 0.35;
    auto l = b.filter(BiquadFilterType::Lowpass, std::min(12000.0, 2600 + v * 4000));
    l->connect(b.destination());
    struct Decay {
        std::shared_ptr<GainNode> gain;
        double peak, rate;
    };
    std::vector<Decay> decays;
    const Partial* begin = electric ? std::begin(EPIANO) : std::begin(PIANO);
    const Partial* end = electric ? std::end(EPIANO) : std::end(PIANO);
    for (const Partial* p = begin; p != end; ++p) {
        auto g = b.gain(0.0001);
        g->connect(*l);
        auto& a = g->gain();
        const double peak = v * p->level;
        // A note of length d falls by e^(-d x rate) over d: the same rate for
        // every length, so a held note decays as any note does.
        const double rate = p->ratio * 0.6 + 0.8;
        a.setValueAtTime(0.0001f, b.when);
        a.linearRampToValueAtTime(static_cast<float>(peak), b.when + 0.005);
        // The time constant is 1 / rate: the fundamental has rate 1.4, so it falls to 37 % in
        // about 0.71 s. The 0.005 s attack appears again in the release formula below, and the two
        // have to agree.
        a.setTargetAtTime(0.f, b.when + 0.005, 1 / rate);
        b.osc(OscillatorType::Sine, f * p->ratio, *g);
        decays.push_back({g, peak, rate});
    }
    return [when = b.when, decays = std::move(decays), sources = b.finish(live), release](double time) {
        // The 0.08 s minimum also puts the release past the attack, where the decay formula holds.
        // At v = 1 the piano's fundamental, released 1.005 s after the start, fades from 0.32 x
        // e^-1.4, about 0.079.
        const double endAt = std::max(time, when + 0.08);
        for (const Decay& d : decays)
            fallFrom(d.gain->gain(), d.peak * std::exp(-d.rate * (endAt - when - 0.005)), endAt, endAt + release);
        stopAll(sources, endAt + release + 0.03);
    };
}

std::function<void(double)> violin(Builder& b, double f, double v, LiveSources* live) {
    OpenEnvelope e(b, v * 0.17, 0.09);
    auto lp = b.filter(BiquadFilterType::Lowpass, std::min(6800.0, f * 5), 0.65);
    lp->connect(*e.gain);
    auto s1 = b.osc(OscillatorType::Sawtooth, f, *lp, -4);
    auto s2 = b.osc(OscillatorType::Sawtooth, f, *lp, 4);
    // The 5.2 Hz sine times 4 is added to both detunes, so the pair stays 8 cents apart while
    // moving together: s1 between -8 and 0, s2 between 0 and 8. The vibrato oscillator is among
    // the builder's sources too, so the release stops it with the others.
    auto vibrato = b.gain(4);
    b.osc(OscillatorType::Sine, 5.2, *vibrato);
    vibrato->connect(s1->detune());
    vibrato->connect(s2->detune());
    return sustainedRelease(b.when, e, b.finish(live), {0.16, 0.19, 0.24});
}

std::function<void(double)> bass(Builder& b, double f, double v, LiveSources* live) {
    OpenEnvelope e(b, v * 0.42, 0.01);
    auto lp = b.filter(BiquadFilterType::Lowpass, 440);
    lp->connect(*e.gain);
    b.osc(OscillatorType::Triangle, f, *lp);
    // The octave below bypasses the lowpass and joins at the envelope, so it is released with the
    // main oscillator.
    auto sub = b.gain(0.42);
    sub->connect(*e.gain);
    b.osc(OscillatorType::Sine, f / 2, *sub);
    return sustainedRelease(b.when, e, b.finish(live), {0.07, 0.1, 0.13});
}

std::function<void(double)> pad(Builder& b, double f, double v, LiveSources* live) {
    // The attack takes 0.24 s of the 0.25 s minimum length, which leaves little room to lengthen
    // it.
    OpenEnvelope e(b, v * 0.15, 0.24);
    auto lp = b.filter(BiquadFilterType::Lowpass, 1800, 0.6);
    lp->connect(*e.gain);
    b.osc(OscillatorType::Sawtooth, f, *lp, -8);
    b.osc(OscillatorType::Sawtooth, f, *lp, 8);
    b.osc(OscillatorType::Sine, f / 2, *lp);
    return sustainedRelease(b.when, e, b.finish(live), {0.25, 0.65, 0.7});
}

// Celesta and glass pluck: `env` whose release depends on the length, built
// for their longest note. release(d) and stop(d) are the recipe's end of
// the envelope and of the sources, from the start, for a note of length d.
struct Ringing {
    // `level` depends on velocity and is filled in for each note. The times count from the note's
    // start.
    double level, attack, hold, minLength, maxLength;
    double (*release)(double d);
    double (*stop)(double d);
};

// Schedules the longest note complete with its stop, so a key that stays down needs nothing more;
// an early release only shortens it. The caller has to have created every oscillator, since
// finish() is called here.
std::function<void(double)> ringing(Builder& b, const Ringing& r, LiveSources* live,
                                    const std::shared_ptr<GainNode>& e) {
    const double half = std::max(0.0002, r.level * 0.5);
    const double holdAt = std::max(r.attack + 0.001, r.hold);
    // For the bell 0.08 + 2.3 = 2.38 s, for the pluck 0.03 + 0.98 = 1.01 s.
    const double openEnd = std::max(r.attack + 0.002, r.hold) + r.release(r.maxLength);
    auto& p = e->gain();
    p.setValueAtTime(0.0001f, b.when);
    p.linearRampToValueAtTime(static_cast<float>(r.level), b.when + r.attack);
    p.exponentialRampToValueAtTime(static_cast<float>(half), b.when + holdAt);
    p.exponentialRampToValueAtTime(0.0001f, b.when + openEnd);
    Sources sources = b.finish(live);
    stopAll(sources, b.when + r.stop(r.maxLength));
    return [when = b.when, r, e, half, holdAt, openEnd, sources = std::move(sources)](double time) {
        // Both minimum lengths lie past holdAt, so the release falls on the last ramp, the one
        // evaluated below.
        const double held = std::max(time - when, r.minLength);
        // The bell gets here by its maxLength of 2 s; the pluck's envelope is already over at 1.01
        // s, before its maxLength of 1.4 s.
        if (held >= r.maxLength || held >= openEnd) return;  // rings out as it is
        // Released at 0.5 s, the bell ends at 0.08 + 0.8 = 0.88 s. The pluck's own end, 0.03 +
        // 0.35 = 0.38 s, is already past, so the damping time decides: 0.55 s.
        const double end = std::max(std::max(r.attack + 0.002, r.hold) + r.release(held), held + KEY_DAMP_SECONDS);
        const double value = onExponentialRamp(half, when + holdAt, 0.0001, when + openEnd, when + held);
        fallFrom(e->gain(), value, when + held, when + end);
        // Replaces the stop set for the longest note. The sources outlast the fade by at least
        // 0.01 s.
        stopAll(sources, when + std::max(r.stop(held), end + 0.01));
    };
}

std::function<void(double)> bell(Builder& b, double f, double v, LiveSources* live) {
    static constexpr Ringing BELL{0, 0.002, 0.08, 0.25, 2, [](double d) { return d + 0.3; },
                                  [](double d) { return d + 0.42; }};
    Ringing r = BELL;
    r.level = v * 0.27;
    auto e = b.gain(0);
    e->connect(b.destination());
    b.osc(OscillatorType::Sine, f, *e);
    auto g1 = b.gain(0.3);
    g1->connect(*e);
    b.osc(OscillatorType::Sine, f * 2.756, *g1);
    auto g2 = b.gain(0.12);
    g2->connect(*e);
    b.osc(OscillatorType::Sine, f * 5.404, *g2);
    return ringing(b, r, live, e);
}

std::function<void(double)> pluck(Builder& b, double f, double v, LiveSources* live) {
    static constexpr Ringing PLUCK{0, 0.002, 0.03, 0.15, 1.4, [](double d) { return d * 0.7; },
                                   [](double d) { return d + 0.1; }};
    Ringing r = PLUCK;
    r.level = v * 0.28;
    auto e = b.gain(0);
    e->connect(b.destination());
    auto l = b.filter(BiquadFilterType::Lowpass, 5800, 0.8);
    l->frequency().setValueAtTime(5800.f, b.when);
    // The filter closes over 0.84 s, 0.6 of the longest note, and the release leaves this sweep
    // alone: it changes the envelope only.
    l->frequency().exponentialRampToValueAtTime(450.f, b.when + r.maxLength * 0.6);
    l->connect(*e);
    b.osc(OscillatorType::Triangle, f, *l);
    auto g = b.gain(0.3);
    g->connect(*l);
    b.osc(OscillatorType::Sine, f * 2, *g);
    return ringing(b, r, live, e);
}

// A melodic sample plays to its buffer's end unless released first; then it
// ends as triggerSample ends a note of that length.
std::function<void(double)> sample(BaseAudioContext& context, AudioNode& destination, int pitch, double time,
                                   double velocity, LiveSources* live, const SampleInfo& info,
                                   std::shared_ptr<const audio::AudioBuffer> buffer, double& when) {
    // Handed back through the reference because the caller stores it as the voice's start time.
    when = std::max(time, context.currentTime());
    // Twelve semitones above the sample's own pitch doubles the rate, so a 1.2 s buffer lasts 0.6
    // s.
    const double rate = std::pow(2.0, (pitch - info.pitch) / 12.0);
    const double natural = buffer->duration() / rate;
    // With the attack at most a quarter of the length and the fade at most a third, the two do not
    // overlap even in a very short sample.
    const double fade = std::min(0.012, natural / 3);
    const auto level = static_cast<float>(velocity);
    auto source = context.createBufferSource();
    source->setBuffer(std::move(buffer));
    source->playbackRate().setValueAtTime(static_cast<float>(rate), when);
    auto g = context.createGain();
    g->connect(destination);
    auto& a = g->gain();
    a.setValueAtTime(0.f, when);
    a.linearRampToValueAtTime(level, when + std::min(0.002, natural / 4));
    a.setValueAtTime(level, when + natural - fade);
    a.linearRampToValueAtTime(0.f, when + natural);
    source->connect(*g);
    if (live) live->add(source);
    std::weak_ptr<AudioScheduledSourceNode> weak = source;
    source->setOnEnded([weak, live, g] {
        if (auto s = weak.lock()) {
            if (live) live->remove(s.get());
            s->disconnect();
        }
        g->disconnect();
    });
    source->start(when);
    source->stop(when + natural);
    // `when` is copied here although it is a reference parameter, so the closure does not depend
    // on the caller's local variable.
    return [when, natural, level, g, source](double releasedAt) {
        // Released after 0.2 s, the note lasts 0.225 s: full level until 0.213, then down to 0. If
        // that would reach the buffer's end, the schedule already set stands.
        const double length = std::min(natural, std::max(0.01, releasedAt - when) + 0.025);
        if (length >= natural) return;
        const double cut = std::min(0.012, length / 3);
        auto& gain = g->gain();
        // Removes the fade planned for the buffer's end. The shortest length, 0.035 s, puts this
        // point beyond the 0.002 s attack, so `level` is what the gain has reached.
        gain.cancelScheduledValues(when + length - cut);
        gain.setValueAtTime(level, when + length - cut);
        gain.linearRampToValueAtTime(0.f, when + length);
        source->stop(when + length);
    };
}

}  // namespace

// Destroying a voice that was not released schedules no fade and no stop.
HeldVoice::~HeldVoice() = default;

std::unique_ptr<HeldVoice> HeldVoice::start(BaseAudioContext& context, AudioNode& destination, std::string_view type,
                                            int pitch, double time, double velocity, LiveSources* live,
                                            const SampleInfo* sampleInfo,
                                            std::shared_ptr<const audio::AudioBuffer> buffer) {
    const bool isSample = type.starts_with("sample_");
    if (drumType(type) || (isSample && sampleInfo && sampleInfo->drum)) {
        const double when = std::max(time, context.currentTime());
        triggerVoice(context, destination, type, pitch, when, 0, velocity, live, sampleInfo, std::move(buffer));
        // With an empty closure released() is true from the start, and release() does nothing.
        return std::unique_ptr<HeldVoice>(new HeldVoice(when, {}));
    }
    if (isSample) {
        if (!sampleInfo || !buffer) throw UserError("Sampel belum tersedia. Buka ulang proyek.");
        double when = 0;
        auto release = sample(context, destination, pitch, time, velocity, live, *sampleInfo, std::move(buffer), when);
        return std::unique_ptr<HeldVoice>(new HeldVoice(when, std::move(release)));
    }
    // A velocity of 0 plays as 0.01, so the envelopes have a nonzero peak. Samples, handled above,
    // use the velocity as given.
    const double v = std::max(0.01, velocity);
    const double f = pitchFrequency(pitch);
    // Lives only during this call: the closures copy b.when and share the nodes, and none keeps a
    // reference to the builder.
    Builder b(context, destination, time);
    std::function<void(double)> release;
    // A type that matches no name in this chain plays as the pluck.
    if (type == "piano" || type == "epiano")
        release = piano(b, type == "epiano", f, v, live);
    else if (type == "violin")
        release = violin(b, f, v, live);
    else if (type == "bass")
        release = bass(b, f, v, live);
    else if (type == "pad")
        release = pad(b, f, v, live);
    else if (type == "bell")
        release = bell(b, f, v, live);
    else
        release = pluck(b, f, v, live);
    return std::unique_ptr<HeldVoice>(new HeldVoice(b.when, std::move(release)));
}

void HeldVoice::release(double time) {
    if (!release_) return;
    // Emptied before the call, so a second release finds nothing to run. The explicit null is
    // needed because a moved-from std::function may still hold something.
    auto release = std::move(release_);
    release_ = nullptr;
    release(time);
}

}  // namespace tembrel::music
