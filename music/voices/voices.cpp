/*
 * Turns one note into scheduled audio nodes. triggerVoice picks a recipe by type name; the recipe
 * has a Voice make oscillators, noise, filters and gains, and writes their level curves ahead of
 * time. Voice::finish then attaches the clean-up, so it has to follow the recipe's last node.
 * Sample types go to triggerSample, which schedules and cleans up one buffer source itself. Both
 * paths enter their sources in LiveSources when given one, and stopAll cuts them short.
 */
#include "music/voices/voices.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "music/voices/noise.h"
#include "base/error.h"

namespace tembrel::music {

using audio::AudioNode;
using audio::AudioScheduledSourceNode;
using audio::BaseAudioContext;
using audio::BiquadFilterNode;
using audio::BiquadFilterType;
using audio::GainNode;
using audio::OscillatorNode;
using audio::OscillatorType;

void LiveSources::remove(const AudioScheduledSourceNode* source) {
    auto it = sources_.find(source);
    if (it != sources_.end()) sources_.erase(it);
}

void LiveSources::stopAll() {
    // Take the set first: a stop may end a source at once.
    auto sources = std::move(sources_);
    // A moved-from set has no guaranteed content, so clear it. An ended callback that calls remove
    // during the loop then searches this empty set and can't disturb the iteration.
    sources_.clear();
    for (const auto& s : sources) {
        try {
            s->stop();
        } catch (...) {
            // A source not yet started or already gone: nothing to stop.
        }
    }
}

double pitchFrequency(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

std::shared_ptr<const audio::AudioBuffer> noiseBuffer(const BaseAudioContext& context) {
    static PerRateBuffers buffers([](float rate) {
        const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(rate) * 2));
        auto buffer = std::make_shared<audio::AudioBuffer>(1, frames, rate);
        buffer->copyToChannel(seededNoise(frames), 0);
        return buffer;
    });
    return buffers.get(context.sampleRate());
}

namespace {

// The nodes a voice made; its gains and filters are disconnected when the
// last source has ended.
struct VoiceNodes {
    std::vector<std::shared_ptr<AudioNode>> nodes;
    std::vector<std::shared_ptr<AudioScheduledSourceNode>> sources;
};

class Voice {
    BaseAudioContext& ctx_;
    AudioNode& dest_;

public:
    Voice(BaseAudioContext& context, AudioNode& destination, double time)
        
        : ctx_(context), dest_(destination), when(std::max(time, context.currentTime())),
          state_(std::make_shared<VoiceNodes>()) {}

    std::shared_ptr<GainNode> gain(double value = 1) {
        auto g = ctx_.createGain();
        g->gain().setValue(static_cast<float>(value));
        state_->nodes.push_back(g);
        return g;
    }

    std::shared_ptr<BiquadFilterNode> filter(BiquadFilterType kind, double frequency, double q = 0.7) {
        auto f = ctx_.createBiquadFilter();
        f->setType(kind);
        f->frequency().setValue(static_cast<float>(frequency));
        f->Q().setValue(static_cast<float>(q));
        state_->nodes.push_back(f);
        return f;
    }

    // stop is a length from the voice's start, not a clock time. The frequency is placed as an
    // event at when, which gives a later ramp, such as the drum's pitch drop, a fixed starting
    // point.
    std::shared_ptr<OscillatorNode> osc(OscillatorType kind, double frequency, AudioNode& out, double stop,
                                        double detune = 0) {
        auto o = ctx_.createOscillator();
        o->setType(kind);
        o->frequency().setValueAtTime(static_cast<float>(frequency), when);
        o->detune().setValue(static_cast<float>(detune));
        o->connect(out);
        o->start(when);
        o->stop(when + stop);
        state_->sources.push_back(o);
        return o;
    }

    // The buffer isn't looped, so stop has to stay under its two seconds; the longest burst here
    // is the open hat's 0.345 s.
    void noise(AudioNode& out, double stop) {
        auto s = ctx_.createBufferSource();
        s->setBuffer(noiseBuffer(ctx_));
        s->connect(out);
        s->start(when);
        s->stop(when + stop);
        state_->sources.push_back(s);
    }

    // A gain node into the destination with an attack-hold-release shape;
    // the hold counts from the voice's start.
    std::shared_ptr<GainNode> env(double level, double attack, double hold, double release) {
        auto g = gain(0);
        g->connect(dest_);
        auto& p = g->gain();
        // Exponential ramps can't touch zero, so the curve starts and ends at 0.0001. A kick at v
        // 1 peaks at 0.95 after 2 ms, falls to 0.475 at 45 ms and reaches the floor at 595 ms. The
        // max calls keep the ramp ends in order should hold be shorter than attack.
        p.setValueAtTime(0.0001f, when);
        p.linearRampToValueAtTime(static_cast<float>(level), when + attack);
        p.exponentialRampToValueAtTime(static_cast<float>(std::max(0.0002, level * 0.5)),
                                       when + std::max(attack + 0.001, hold));
        p.exponentialRampToValueAtTime(0.0001f, when + std::max(attack + 0.002, hold) + release);
        return g;
    }

    std::shared_ptr<GainNode> gainTo(double value, AudioNode& node) {
        auto g = gain(value);
        g->connect(node);
        return g;
    }

    AudioNode& destination() { return dest_; }

    // Hands the sources their clean-up: each leaves the live set and
    // disconnects when it ends; the last one disconnects the rest.
    void finish(LiveSources* live) {
        // The callbacks share one countdown and one node list. A kick has two sources, so the
        // second end brings the count to 0 and disconnects the gains and filters. Without a source
        // nothing would trigger this, so each recipe makes at least one.
        auto remaining = std::make_shared<std::size_t>(state_->sources.size());
        auto nodes = std::make_shared<std::vector<std::shared_ptr<AudioNode>>>(std::move(state_->nodes));
        for (auto& source : state_->sources) {
            if (live) live->add(source);
            // A strong pointer to the source in its own callback would keep it alive. live is
            // captured as a plain pointer and has to outlive the sources.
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
        state_->sources.clear();
    }

    const double when;

private:
    std::shared_ptr<VoiceNodes> state_;
};

// A sine drops from 148 to 44 Hz in 0.14 s, or 190 to 78 for the tom, under an 18 ms noise click.
// It runs 25 ms past its envelope, so it is cut at the gain's floor.
void kickOrTom(Voice& vc, bool kick, double v) {
    const double decay = kick ? 0.55 : 0.38;
    auto e = vc.env(v * (kick ? 0.95 : 0.55), 0.002, 0.045, decay);
    auto o = vc.osc(OscillatorType::Sine, kick ? 148 : 190, *e, decay + 0.07);
    o->frequency().exponentialRampToValueAtTime(kick ? 44.f : 78.f, vc.when + 0.14);
    auto c = vc.gain(v * 0.055);
    auto hp = vc.filter(BiquadFilterType::Highpass, 1500);
    vc.noise(*hp, 0.018);
    hp->connect(*c);
    c->connect(vc.destination());
    c->gain().setValueAtTime(static_cast<float>(v * 0.055), vc.when);
    c->gain().exponentialRampToValueAtTime(0.0001f, vc.when + 0.018);
}

void snare(Voice& vc, double v) {
    auto e1 = vc.env(v * 0.44, 0.001, 0.014, 0.17);
    auto hp = vc.filter(BiquadFilterType::Highpass, 1400);
    vc.noise(*hp, 0.21);
    hp->connect(*e1);
    auto e2 = vc.env(v * 0.22, 0.001, 0.015, 0.095);
    vc.osc(OscillatorType::Triangle, 185, *e2, 0.13);
}

void clap(Voice& vc, double v) {
    auto e = vc.gain(0);
    e->connect(vc.destination());
    auto bp = vc.filter(BiquadFilterType::Bandpass, 1400, 0.65);
    vc.noise(*bp, 0.28);
    bp->connect(*e);
    auto& g = e->gain();
    // Three bursts start at 0, 13 and 26 ms. Each peaks after 1 ms and is down to 0.001 by 12 ms,
    // just before the next begins; the jump at 40 ms starts the longer tail.
    for (int i = 0; i < 3; ++i) {
        const double t = vc.when + i * 0.013;
        g.setValueAtTime(0.0001f, t);
        g.linearRampToValueAtTime(static_cast<float>(v * 0.6), t + 0.001);
        g.exponentialRampToValueAtTime(0.001f, t + 0.012);
    }
    g.setValueAtTime(static_cast<float>(v * 0.36), vc.when + 0.04);
    g.exponentialRampToValueAtTime(0.0001f, vc.when + 0.25);
}

void hat(Voice& vc, bool open, double v) {
    const double tail = open ? 0.32 : 0.052;
    auto e = vc.env(v * 0.29, 0.001, 0.008, tail);
    auto hp = vc.filter(BiquadFilterType::Highpass, 7600);
    vc.noise(*hp, tail + 0.025);
    hp->connect(*e);
}

void piano(Voice& vc, bool electric, double f, double duration, double v) {
    struct Partial {
        double ratio, level;
    };
    static constexpr Partial PIANO[] = {{1, 0.32}, {2, 0.10}, {3, 0.043}, {4.01, 0.018}};
    static constexpr Partial EPIANO[] = {{1, 0.34}, {2, 0.085}, {3, 0.02}};
    // The minimum keeps the end of the decay after the 5 ms attack. The lowpass below opens with
    // velocity: v 0.7 sets it at 5400 Hz.
    const double d = std::max(0.08, duration);
    const double release = electric ? 0.5 : 0.35;
    auto l = vc.filter(BiquadFilterType::Lowpass, std::min(12000.0, 2600 + v * 4000));
    l->connect(vc.destination());
    const Partial* begin = electric ? std::begin(EPIANO) : std::begin(PIANO);
    const Partial* end = electric ? std::end(EPIANO) : std::end(PIANO);
    for (const Partial* p = begin; p != end; ++p) {
        auto g = vc.gain(0.0001);
        g->connect(*l);
        auto& a = g->gain();
        a.setValueAtTime(0.0001f, vc.when);
        a.linearRampToValueAtTime(static_cast<float>(v * p->level), vc.when + 0.005);
        // Higher partials die faster: with v and d at 1, the piano's first falls from 0.32 to
        // about 0.079, its fourth from 0.018 to about 0.0007. Long notes would head towards zero,
        // so the target stops at 0.0002.
        a.exponentialRampToValueAtTime(
            static_cast<float>(std::max(0.0002, v * p->level * std::exp(-d * (p->ratio * 0.6 + 0.8)))), vc.when + d);
        a.exponentialRampToValueAtTime(0.0001f, vc.when + d + release);
        vc.osc(OscillatorType::Sine, f * p->ratio, *g, d + release + 0.03);
    }
}

void violin(Voice& vc, double f, double duration, double v) {
    const double d = std::max(0.16, duration);
    auto e = vc.env(v * 0.17, 0.09, d, 0.19);
    auto lp = vc.filter(BiquadFilterType::Lowpass, std::min(6800.0, f * 5), 0.65);
    lp->connect(*e);
    auto s1 = vc.osc(OscillatorType::Sawtooth, f, *lp, d + 0.24, -4);
    auto s2 = vc.osc(OscillatorType::Sawtooth, f, *lp, d + 0.24, 4);
    // The 5.2 Hz sine isn't sent to the output; it swings both detunes by 4 cents. One saw moves
    // between -8 and 0, the other between 0 and 8.
    auto vibrato = vc.gain(4);
    vc.osc(OscillatorType::Sine, 5.2, *vibrato, d + 0.24);
    vibrato->connect(s1->detune());
    vibrato->connect(s2->detune());
}

void bass(Voice& vc, double f, double duration, double v) {
    const double d = std::max(0.07, duration);
    auto e = vc.env(v * 0.42, 0.01, d, 0.1);
    auto lp = vc.filter(BiquadFilterType::Lowpass, 440);
    lp->connect(*e);
    vc.osc(OscillatorType::Triangle, f, *lp, d + 0.13);
    // The sub octave joins after the lowpass, so the filter leaves it alone while the envelope
    // still shapes it.
    auto sub = vc.gainTo(0.42, *e);
    vc.osc(OscillatorType::Sine, f / 2, *sub, d + 0.13);
}

void pad(Voice& vc, double f, double duration, double v) {
    const double d = std::max(0.25, duration);
    auto e = vc.env(v * 0.15, 0.24, d, 0.65);
    auto lp = vc.filter(BiquadFilterType::Lowpass, 1800, 0.6);
    lp->connect(*e);
    vc.osc(OscillatorType::Sawtooth, f, *lp, d + 0.7, -8);
    vc.osc(OscillatorType::Sawtooth, f, *lp, d + 0.7, 8);
    vc.osc(OscillatorType::Sine, f / 2, *lp, d + 0.7);
}

void bell(Voice& vc, double f, double duration, double v) {
    // The note's length only stretches the release, as the hold is fixed at 80 ms. A 5 s note
    // counts as 2 s and fades out by 2.38 s, before its sources stop at 2.42.
    const double d = std::min(2.0, std::max(0.25, duration));
    auto e = vc.env(v * 0.27, 0.002, 0.08, d + 0.3);
    vc.osc(OscillatorType::Sine, f, *e, d + 0.42);
    auto g1 = vc.gainTo(0.3, *e);
    vc.osc(OscillatorType::Sine, f * 2.756, *g1, d + 0.42);
    auto g2 = vc.gainTo(0.12, *e);
    vc.osc(OscillatorType::Sine, f * 5.404, *g2, d + 0.42);
}

void pluck(Voice& vc, double f, double duration, double v) {
    const double d = std::min(1.4, std::max(0.15, duration));
    auto e = vc.env(v * 0.28, 0.002, 0.03, d * 0.7);
    auto l = vc.filter(BiquadFilterType::Lowpass, 5800, 0.8);
    // Fixes the start of the sweep at the note. For d 1 the cutoff reaches 450 Hz at 0.6 s, before
    // the gain reaches its floor at 0.73 s.
    l->frequency().setValueAtTime(5800.f, vc.when);
    l->frequency().exponentialRampToValueAtTime(450.f, vc.when + d * 0.6);
    l->connect(*e);
    vc.osc(OscillatorType::Triangle, f, *l, d + 0.1);
    auto g = vc.gainTo(0.3, *l);
    vc.osc(OscillatorType::Sine, f * 2, *g, d + 0.1);
}

}  // namespace

void triggerVoice(BaseAudioContext& context, AudioNode& destination, std::string_view type, int pitch, double time,
                  double duration, double velocity, LiveSources* live, const SampleInfo* sample,
                  std::shared_ptr<const audio::AudioBuffer> buffer) {
    if (type.starts_with("sample_")) {
        triggerSample(context, destination, pitch, time, duration, velocity, live, sample, std::move(buffer));
        return;
    }
    // Recipes ramp exponentially from and to multiples of v, which has to stay above zero. So a
    // velocity of 0 still sounds faintly here, while triggerSample takes the value as given.
    const double v = std::max(0.01, velocity);
    const double f = pitchFrequency(pitch);
    // A type that matches no name below plays as a pluck.
    Voice vc(context, destination, time);
    if (type == "kick" || type == "tom")
        kickOrTom(vc, type == "kick", v);
    else if (type == "snare")
        snare(vc, v);
    else if (type == "clap")
        clap(vc, v);
    else if (type == "hihat" || type == "openhat")
        hat(vc, type == "openhat", v);
    else if (type == "piano" || type == "epiano")
        piano(vc, type == "epiano", f, duration, v);
    else if (type == "violin")
        violin(vc, f, duration, v);
    else if (type == "bass")
        bass(vc, f, duration, v);
    else if (type == "pad")
        pad(vc, f, duration, v);
    else if (type == "bell")
        bell(vc, f, duration, v);
    else
        pluck(vc, f, duration, v);
    vc.finish(live);
}

void triggerSample(BaseAudioContext& context, AudioNode& destination, int pitch, double time, double duration,
                   double velocity, LiveSources* live, const SampleInfo* sample,
                   std::shared_ptr<const audio::AudioBuffer> buffer) {
    if (!sample || !buffer) throw UserError("Sampel belum tersedia. Buka ulang proyek.");
    const double when = std::max(time, context.currentTime());
    // An octave above the sample's own pitch gives 2, an octave below 0.5; drums ignore the note's
    // pitch.
    const double rate = sample->drum ? 1.0 : std::pow(2.0, (pitch - sample->pitch) / 12.0);
    const double natural = buffer->duration() / rate;
    // A 3 s buffer at rate 2 lasts 1.5 s, and a 0.5 s note cuts it to 0.525 s. Drums ignore
    // duration and play out.
    const double length = sample->drum ? natural : std::min(natural, std::max(0.01, duration) + 0.025);
    // The fade takes at most a third and the attack at most a quarter, so they can't overlap. A 6
    // ms sound rises for 1.5 ms and fades over its last 2.
    const double fade = std::min(0.012, length / 3);
    const auto level = static_cast<float>(velocity);

    auto source = context.createBufferSource();
    source->setBuffer(std::move(buffer));
    source->playbackRate().setValueAtTime(static_cast<float>(rate), when);
    auto g = context.createGain();
    g->connect(destination);
    auto& a = g->gain();
    a.setValueAtTime(0.f, when);
    a.linearRampToValueAtTime(level, when + std::min(0.002, length / 4));
    // Holds the level until the fade; without this event the last ramp would slope down from the
    // end of the attack.
    a.setValueAtTime(level, when + length - fade);
    a.linearRampToValueAtTime(0.f, when + length);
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
    source->stop(when + length);
}

}  // namespace tembrel::music
