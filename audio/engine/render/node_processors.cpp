/*
 * Computes one quantum of sound at a time for the gain, panner, biquad, source, convolver,
 * compressor and analyser nodes. Commands change a processor's settings through apply; process
 * then reads the input bus and parameter values and fills the processor's own out bus. A bus
 * marked silent holds no valid samples, so a reader tests the flag or calls materialize before
 * touching the data. Sources call window first, which yields the frames to fill and moves the
 * start and finish state along. Where idleUntil is defined, it gives the frame up to which a
 * processor may be skipped, or -1 to keep it running.
 */
#include "audio/engine/render/node_processors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tembrel::audio {

namespace {

constexpr double HALF_PI = std::numbers::pi / 2;

// Of a silent source only the flag and channel count are copied. The old samples stay in dst, so
// whoever reads dst must check silent first.
void copyBus(Bus& dst, const Bus& src) {
    dst.channels = src.channels;
    dst.silent = src.silent;
    if (!src.silent) {
        for (int c = 0; c < src.channels; ++c) std::memcpy(dst.data[c], src.data[c], sizeof(float) * QUANTUM);
    }
}

}  // namespace

// ---- gain

GainProcessor::GainProcessor() : Processor(2, ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    own(params_);
    samples_.bind(out);
    // The input may be another processor's out bus rather than the scratch mix, so process must
    // not write to it. The convolver and the compressor materialize their input, which writes to
    // it, and so leave this flag unset.
    readsInputInPlace = true;
}

void GainProcessor::process(const RenderState&) {
    const ParamProcessor& g = params[0];
    const Bus& src = *input;
    out.channels = src.channels;
    // A constant gain of exactly 0 turns sound into silence, so processors that read this one can
    // take their own silent paths. A moving gain is multiplied out even in a quantum where it
    // touches 0.
    if (src.silent || (g.constant && g.values[0] == 0.0f)) {
        out.silent = true;
        return;
    }
    out.silent = false;
    for (int c = 0; c < src.channels; ++c) {
        const float* x = src.data[c];
        float* y = out.data[c];
        if (g.constant) {
            // A constant parameter is read from values[0] alone; the per-sample values are used
            // only when it moves.
            const float k = g.values[0];
            for (int i = 0; i < QUANTUM; ++i) y[i] = x[i] * k;
        } else {
            for (int i = 0; i < QUANTUM; ++i) y[i] = x[i] * g.values[i];
        }
    }
}

// ---- stereo panner

PannerProcessor::PannerProcessor() : Processor(2, ChannelCountMode::ClampedMax, ChannelInterpretation::Speakers) {
    own(params_);
    samples_.bind(out);
    readsInputInPlace = true;
}

void PannerProcessor::process(const RenderState&) {
    const Bus& src = *input;
    out.channels = 2;
    if (src.silent) {
        out.silent = true;
        return;
    }
    out.silent = false;
    const ParamProcessor& p = params[0];
    float* l = out.data[0];
    float* r = out.data[1];
    // Mono is spread with equal power: pan -1..1 becomes an angle of 0..90 degrees, and the
    // squares of the two gains add up to 1. Pan 0 gives x = 0.5 and about 0.707 on each side; pan
    // -1 gives 1 and 0.
    if (src.channels == 1) {
        const float* m = src.data[0];
        auto gains = [](float pan, float& gl, float& gr) {
            const double x = (std::clamp(pan, -1.0f, 1.0f) + 1.0) / 2.0;
            gl = static_cast<float>(std::cos(x * HALF_PI));
            gr = static_cast<float>(std::sin(x * HALF_PI));
        };
        if (p.constant) {
            float gl, gr;
            gains(p.values[0], gl, gr);
            for (int i = 0; i < QUANTUM; ++i) {
                l[i] = m[i] * gl;
                r[i] = m[i] * gr;
            }
        } else {
            for (int i = 0; i < QUANTUM; ++i) {
                float gl, gr;
                gains(p.values[i], gl, gr);
                l[i] = m[i] * gl;
                r[i] = m[i] * gr;
            }
        }
        return;
    }
    const float* il = src.data[0];
    const float* ir = src.data[1];
    // Stereo keeps the side it pans towards at full level and folds the other into it. Pan 0 gives
    // x = 1, so gl is practically 0, gr is 1 and both channels pass unchanged. Pan 0.5 gives x =
    // 0.5: the left drops to 0.707 of itself, and 0.707 of it is added to the right.
    auto one = [&](int i, float pan) {
        pan = std::clamp(pan, -1.0f, 1.0f);
        const double x = pan <= 0 ? pan + 1.0 : pan;
        const float gl = static_cast<float>(std::cos(x * HALF_PI));
        const float gr = static_cast<float>(std::sin(x * HALF_PI));
        const float a = il[i], b = ir[i];
        if (pan <= 0) {
            l[i] = a + b * gl;
            r[i] = b * gr;
        } else {
            l[i] = a * gl;
            r[i] = b + a * gr;
        }
    };
    // The same rule as in the lambda above, with the sine and cosine taken once for the quantum
    // instead of per sample. The two must stay in step, or the sound would jump when the pan
    // starts or stops moving.
    if (p.constant) {
        const float pan = std::clamp(p.values[0], -1.0f, 1.0f);
        const double x = pan <= 0 ? pan + 1.0 : pan;
        const float gl = static_cast<float>(std::cos(x * HALF_PI));
        const float gr = static_cast<float>(std::sin(x * HALF_PI));
        if (pan <= 0) {
            for (int i = 0; i < QUANTUM; ++i) {
                l[i] = il[i] + ir[i] * gl;
                r[i] = ir[i] * gr;
            }
        } else {
            for (int i = 0; i < QUANTUM; ++i) {
                l[i] = il[i] * gl;
                r[i] = ir[i] + il[i] * gr;
            }
        }
    } else {
        for (int i = 0; i < QUANTUM; ++i) one(i, p.values[i]);
    }
}

// ---- biquad

BiquadCoefficients biquadCoefficients(BiquadFilterType type, double frequency, double q, double sampleRate) {
    const double nyquist = sampleRate / 2;
    // Frequency as a fraction of half the sample rate, so w0 below is pi * f. At 48000 Hz, 12000
    // Hz gives f = 0.5 and w0 = pi / 2.
    const double f = std::clamp(frequency, 0.0, nyquist) / nyquist;
    BiquadCoefficients k;
    // Everything is divided by a0, so the filter loops can take the leading feedback coefficient
    // as 1.
    auto set = [&](double b0, double b1, double b2, double a0, double a1, double a2) {
        k.b0 = b0 / a0;
        k.b1 = b1 / a0;
        k.b2 = b2 / a0;
        k.a1 = a1 / a0;
        k.a2 = a2 / a0;
    };
    switch (type) {
        case BiquadFilterType::Lowpass:
            // The limits are set by hand because the formulas degenerate there. At f = 0 they
            // would leave a lowpass with zero feedforward and feedback of -2 and 1, a double pole
            // on the unit circle, where old state never dies away.
            if (f >= 1) set(1, 0, 0, 1, 0, 0);
            else if (f <= 0) set(0, 0, 0, 1, 0, 0);
            else {
                const double w0 = std::numbers::pi * f;
                // For lowpass and highpass q is in decibels: q = 0 divides the sine by 2, q = 20
                // divides it by 20. The bandpass below uses q as a plain ratio.
                const double alpha = std::sin(w0) / (2 * std::pow(10.0, q / 20));
                const double cw = std::cos(w0);
                set((1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
            }
            break;
        case BiquadFilterType::Highpass:
            if (f >= 1) set(0, 0, 0, 1, 0, 0);
            else if (f <= 0) set(1, 0, 0, 1, 0, 0);
            else {
                const double w0 = std::numbers::pi * f;
                const double alpha = std::sin(w0) / (2 * std::pow(10.0, q / 20));
                const double cw = std::cos(w0);
                set((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
            }
            break;
        case BiquadFilterType::Bandpass:
            // The bandpass divides by q, so zero and negative values are caught first and pass the
            // input unchanged. At either frequency limit it passes nothing, whatever q is.
            if (f <= 0 || f >= 1) set(0, 0, 0, 1, 0, 0);
            else if (q <= 0) set(1, 0, 0, 1, 0, 0);
            else {
                const double w0 = std::numbers::pi * f;
                const double alpha = std::sin(w0) / (2 * q);
                const double cw = std::cos(w0);
                set(alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha);
            }
            break;
    }
    return k;
}

BiquadProcessor::BiquadProcessor() : Processor(2, ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    own(params_);
    samples_.bind(out);
    readsInputInPlace = true;
}

void BiquadProcessor::apply(const Command& command, Retirable*&) {
    // The filter's state is kept, so a tail goes on ringing through the new type. No coefficients
    // are computed here: process notices that type_ differs from cachedType_.
    if (command.code == SET_TYPE) type_ = static_cast<BiquadFilterType>(static_cast<int>(command.a));
}

// Any state that is not exactly zero keeps the filter running. That test can succeed because
// process clears the state outright once the tail is negligible; decay alone might take very long
// to reach zero.
std::int64_t BiquadProcessor::idleUntil() const {
    for (int c = 0; c < lastChannels_; ++c) {
        const BiquadState& s = state_[c];
        if (s.x1 != 0 || s.x2 != 0 || s.y1 != 0 || s.y2 != 0) return -1;
    }
    return paramsSteadyUntil();
}

void BiquadProcessor::process(const RenderState& rs) {
    const Bus* src = input;
    if (src->silent) {
        // Ring out the tail; stop once the state has died away.
        double energy = 0;
        for (int c = 0; c < lastChannels_; ++c) {
            const BiquadState& s = state_[c];
            energy += std::abs(s.y1) + std::abs(s.y2) + std::abs(s.x1) + std::abs(s.x2);
        }
        // The sum covers all the history of the channels in use, so a passing zero crossing in the
        // output does not end the tail early.
        if (energy < 1e-9) {
            state_[0] = state_[1] = BiquadState{};
            out.setSilent(src->channels);
            return;
        }
        // The inputs' mix is silent: zeroes of the channels it had.
        Bus& zeros = rs.scratch->in;
        // The scratch bus supplies the zeroes because src may belong to another processor. It
        // takes lastChannels_ rather than the silent input's count, so a stereo tail keeps ringing
        // in both channels even if the silent bus is mono.
        zeros.channels = lastChannels_;
        zeros.materialize();
        src = &zeros;
    }
    // Going from mono to stereo, the second channel starts with the first one's history. Both
    // sides carried the same sound until now; starting the right from stale state would make it
    // jump.
    if (src->channels == 2 && lastChannels_ == 1) state_[1] = state_[0];
    lastChannels_ = src->channels;
    out.channels = src->channels;
    out.silent = false;
    const ParamProcessor& fp = params[0];
    const ParamProcessor& qp = params[1];
    if (fp.constant && qp.constant) {
        const double f = fp.values[0], q = qp.values[0];
        // With steady parameters the trigonometry and the block preparation run only after a
        // change; otherwise the quantum goes straight to the block filter.
        if (f != cachedF_ || q != cachedQ_ || type_ != cachedType_) {
            cached_ = biquadCoefficients(type_, f, q, rs.sampleRate);
            block_.prepare(cached_.b0, cached_.b1, cached_.b2, cached_.a1, cached_.a2);
            cachedF_ = f;
            cachedQ_ = q;
            cachedType_ = type_;
        }
        for (int c = 0; c < src->channels; ++c) block_.run(src->data[c], out.data[c], QUANTUM, state_[c]);
        return;
    }
    cachedF_ = -1;
    for (int i = 0; i < QUANTUM; ++i) {
        const double f = fp.constant ? fp.values[0] : fp.values[i];
        const double q = qp.constant ? qp.values[0] : qp.values[i];
        // A moving parameter costs new coefficients for each sample. They are shared by the
        // channels, hence the channel loop inside the sample loop.
        const BiquadCoefficients k = biquadCoefficients(type_, f, q, rs.sampleRate);
        for (int c = 0; c < src->channels; ++c) {
            BiquadState& s = state_[c];
            const double xi = src->data[c][i];
            // The recursion runs in double precision and only the output is narrowed to float. It
            // works on the same state_ as the block filter, so a parameter can start or stop
            // moving in mid-sound without losing the history.
            const double yi = k.b0 * xi + k.b1 * s.x1 + k.b2 * s.x2 - k.a1 * s.y1 - k.a2 * s.y2;
            s.x2 = s.x1;
            s.x1 = xi;
            s.y2 = s.y1;
            s.y1 = yi;
            out.data[c][i] = static_cast<float>(yi);
        }
    }
}

// ---- sources

void SourceProcessor::apply(const Command& command, Retirable*&) {
    switch (command.code) {
        case START:
            // Field a is the start frame and d the part of a frame after it; b and c are the
            // offset and duration in seconds, which only the buffer source uses. A negative
            // duration means up to the end of the buffer.
            startFrame_ = static_cast<std::int64_t>(command.a);
            startFraction_ = command.d;
            offset_ = command.b;
            duration_ = command.c;
            break;
        case STOP: stopFrame_ = static_cast<std::int64_t>(command.a); break;
        default: break;
    }
}

// Works out which samples [from, to) of this quantum the source sounds in; false means none. It
// also changes state: it moves a late start and sets finished_, so process calls it once per
// quantum. The caller sets playing_ once it really plays, and until then a start that has passed
// keeps moving up to the current quantum.
bool SourceProcessor::window(const RenderState& rs, int& from, int& to) {
    if (finished_ || startFrame_ < 0) return false;
    const std::int64_t end = rs.frame + QUANTUM;
    // A start in the past starts at once.
    if (startFrame_ < rs.frame && !playing_) {
        startFrame_ = rs.frame;
        startFraction_ = 0;
    }
    // A stop before the start counts as a stop at the start: the source plays nothing but still
    // finishes, so its end is reported.
    const std::int64_t stop = std::max(stopFrame_, startFrame_);
    if (stop <= rs.frame) {
        finished_ = true;
        return false;
    }
    if (startFrame_ >= end) return false;
    // With rs.frame = 1280, a start at 1290 and a stop at 1300, both inside the quantum, from is
    // 10 and to is 20.
    from = static_cast<int>(std::max<std::int64_t>(startFrame_ - rs.frame, 0));
    to = static_cast<int>(std::min<std::int64_t>(stop - rs.frame, QUANTUM));
    // Set while the last samples are still to be written: this quantum plays, and the next call
    // returns false.
    if (stop <= end) finished_ = true;
    return to > from;
}

std::int64_t SourceProcessor::idleUntil() const {
    std::int64_t until;
    // A finished source must not rest before justEnded has reported it, or the notice would never
    // go out. After that nothing wakes it by time.
    if (finished_) until = endedReported_ ? std::numeric_limits<std::int64_t>::max() : -1;
    else if (startFrame_ < 0) until = std::numeric_limits<std::int64_t>::max();  // a start wakes it
    else if (!playing_) until = startFrame_;
    else return -1;
    return std::min(until, paramsSteadyUntil());
}

// True once per source, however often it is asked.
bool SourceProcessor::justEnded() {
    if (!finished_ || endedReported_) return false;
    endedReported_ = true;
    return true;
}

OscillatorProcessor::OscillatorProcessor(const Wavetable* sine) : table_(sine) {
    own(params_);
    samples_.bind(out);
}

void OscillatorProcessor::apply(const Command& command, Retirable*& retired) {
    // The phase is left alone, so a change of waveform carries on from the same point of the
    // cycle. The table is only borrowed; nothing is retired here.
    if (command.code == SET_TABLE) table_ = static_cast<const Wavetable*>(command.pointer);
    else SourceProcessor::apply(command, retired);
}

namespace {

// The top SIZE_BITS of a phase pick the table entry, and the bits below them say how far to go
// towards the next one.
constexpr int OSC_FRAC_BITS = 32 - Wavetable::SIZE_BITS;

// Linear interpolation through a table at a fixed-point phase. Also built
// for wide machines, where the table reads become gathers.
__attribute__((target_clones("arch=x86-64-v3", "default")))
std::uint32_t readTable(const float* t, std::uint32_t phase, std::uint32_t inc, float* y, int n) {
    constexpr float FRAC_SCALE = 1.0f / static_cast<float>(1u << OSC_FRAC_BITS);
    constexpr std::uint32_t FRAC_MASK = (1u << OSC_FRAC_BITS) - 1;
    for (int i = 0; i < n; ++i) {
        // Each phase is computed from i rather than from the previous sample, which leaves the
        // iterations independent so that they can run side by side. Unsigned wrap makes the result
        // the same as repeated addition.
        const std::uint32_t p = phase + static_cast<std::uint32_t>(i) * inc;
        const std::uint32_t j = p >> OSC_FRAC_BITS;
        const float frac = static_cast<float>(p & FRAC_MASK) * FRAC_SCALE;
        // The last index reads t[j + 1] one past the cycle, so a table needs an extra entry at its
        // end, equal to the first for a seamless wave.
        y[i] = t[j] + frac * (t[j + 1] - t[j]);
    }
    return phase + static_cast<std::uint32_t>(n) * inc;
}

}  // namespace

void OscillatorProcessor::process(const RenderState& rs) {
    int from = 0, to = 0;
    if (!window(rs, from, to)) {
        out.setSilent(1);
        return;
    }
    playing_ = true;
    out.channels = 1;
    out.silent = false;
    float* y = out.data[0];
    // The wave covers only [from, to); the rest of the quantum must be cleared, as out still holds
    // the previous one.
    std::fill(y, y + from, 0.0f);
    std::fill(y + to, y + QUANTUM, 0.0f);
    const ParamProcessor& fp = params[0];
    const ParamProcessor& dp = params[1];
    const double nyquist = rs.sampleRate / 2;
    // Phase is a 32-bit fixed-point fraction of a cycle: the accumulation is
    // one integer add per sample and wraps by itself.
    constexpr double ONE_CYCLE = 4294967296.0;
    constexpr int FRAC_BITS = 32 - Wavetable::SIZE_BITS;
    constexpr float FRAC_SCALE = 1.0f / static_cast<float>(1u << FRAC_BITS);
    constexpr std::uint32_t FRAC_MASK = (1u << FRAC_BITS) - 1;
    const double cyclesPerFrame = ONE_CYCLE / rs.sampleRate;
    auto increment = [&](double f) {
        // At 48000 Hz, 12000 Hz gives 1073741824, a quarter of 2^32, so the phase is back where it
        // began after four samples. A negative frequency becomes a large unsigned step that wraps
        // round to run backwards.
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::lrint(f * cyclesPerFrame)));
    };
    std::uint32_t phase = phase_;
    // A start between two frames: the first frame is that much of a frame
    // into the wave.
    auto advanceIntoTheWave = [&](std::uint32_t firstIncrement) {
        if (begun_) return;
        begun_ = true;
        // Read back as signed, so the fraction scales the true step: -12000 Hz is stored as
        // 3221225472 and returns as -1073741824. For +12000 Hz and a fraction of 0.25 the phase
        // advances by 2^28, a sixteenth of a cycle.
        const double perFrame = static_cast<std::int32_t>(firstIncrement);  // a negative frequency wraps
        phase += static_cast<std::uint32_t>(static_cast<std::int64_t>(std::lrint(startFraction_ * perFrame)));
    };
    if (fp.constant && dp.constant) {
        // Detune is in cents, so 1200 doubles the frequency. The clamp keeps the step within half
        // a cycle per sample in either direction.
        const double f = std::clamp(fp.values[0] * std::exp2(dp.values[0] / 1200.0), -nyquist, nyquist);
        advanceIntoTheWave(increment(f));
        phase = readTable(table_->table(f), phase, increment(f), y + from, to - from);
    } else {
        double peak = 0;
        alignas(32) std::uint32_t inc[QUANTUM] = {};  // zeroed only to quiet a maybe-uninitialized warning
        if (dp.constant) {
            // Only the frequency moves (a sweep): the detune's factor is the same throughout.
            const double factor = std::exp2(dp.values[0] / 1200.0);
            for (int i = from; i < to; ++i) {
                const double f = std::clamp(fp.values[i] * factor, -nyquist, nyquist);
                inc[i] = increment(f);
                peak = std::max(peak, std::abs(f));
            }
        } else {
            for (int i = from; i < to; ++i) {
                const double fv = fp.constant ? fp.values[0] : fp.values[i];
                const double f = std::clamp(fv * std::exp2(dp.values[i] / 1200.0), -nyquist, nyquist);
                inc[i] = increment(f);
                peak = std::max(peak, std::abs(f));
            }
        }
        // One table serves the whole quantum, chosen by the highest frequency reached in it, so
        // the choice suits the fastest sample and the waveform does not switch partway.
        const float* t = table_->table(peak);
        advanceIntoTheWave(inc[from]);
        for (int i = from; i < to; ++i) {
            const std::uint32_t j = phase >> FRAC_BITS;
            const float frac = static_cast<float>(phase & FRAC_MASK) * FRAC_SCALE;
            y[i] = t[j] + frac * (t[j + 1] - t[j]);
            phase += inc[i];
        }
    }
    phase_ = phase;
}

BufferSourceProcessor::BufferSourceProcessor() {
    own(params_);
    samples_.bind(out);
}

void BufferSourceProcessor::apply(const Command& command, Retirable*& retired) {
    if (command.code != SET_BUFFER) {
        SourceProcessor::apply(command, retired);
        return;
    }
    // The buffer is borrowed and its channel pointers are kept for process, so it must outlive its
    // use here and its samples must stay where they are. The pointer is read at once and must not
    // be null.
    buffer_ = static_cast<const AudioBuffer*>(command.pointer);
    sourceChannels_ = std::min(buffer_->numberOfChannels(), 6);
    for (int c = 0; c < sourceChannels_; ++c) channels_[c] = buffer_->getChannelData(c).data();
    // Row = output channel, column = buffer channel. Clearing first drops the mix of an earlier
    // buffer and leaves unused channels at 0: in the six-channel case channel 3 is not heard, and
    // in the last branch only the first two channels are.
    std::memset(weights_, 0, sizeof weights_);
    const int n = buffer_->numberOfChannels();
    if (n == 1) {
        outChannels_ = 1;
        weights_[0][0] = 1;
    } else if (n == 4) {  // quad to stereo, speaker rules
        outChannels_ = 2;
        weights_[0][0] = weights_[0][2] = 0.5f;
        weights_[1][1] = weights_[1][3] = 0.5f;
    } else if (n == 6) {  // 5.1 to stereo, speaker rules
        outChannels_ = 2;
        const float s = static_cast<float>(std::numbers::sqrt2 / 2);
        weights_[0][0] = 1, weights_[0][2] = s, weights_[0][4] = s;
        weights_[1][1] = 1, weights_[1][2] = s, weights_[1][5] = s;
    } else {
        outChannels_ = 2;
        weights_[0][0] = 1;
        weights_[1][1] = 1;
    }
}

void BufferSourceProcessor::process(const RenderState& rs) {
    int from = 0, to = 0;
    const bool wasPlaying = playing_;
    // window goes first so that a source without a buffer still reaches its stop. Until a buffer
    // comes playing_ stays false and the start keeps moving along, so a late buffer plays from its
    // offset.
    if (!window(rs, from, to) || !buffer_) {
        out.setSilent(1);
        return;
    }
    const double bufferRate = buffer_->sampleRate();
    const auto length = static_cast<double>(buffer_->length());
    // Buffer frames per output frame, fixed for the quantum because only the first value of each
    // parameter is read. A 44100 Hz buffer at rate 1 in a 48000 Hz context gives 0.91875.
    double step = params[0].values[0] * std::exp2(params[1].values[0] / 1200.0) * bufferRate / rs.sampleRate;
    // Written this way round to catch NaN as well as negative values. With a step of 0 the
    // position stands still and the same sample is repeated.
    if (!(step > 0)) step = 0;
    if (!wasPlaying) {
        playing_ = true;
        position_ = std::max(0.0, offset_) * bufferRate;
        // The duration counts seconds of buffer, not of output, so a faster rate uses it up
        // sooner. The end is taken before the start fraction is added and never lies beyond the
        // buffer.
        end_ = duration_ >= 0 ? std::min(length, position_ + duration_ * bufferRate) : length;
        // A start between two frames: the first frame reads the buffer that
        // much later, interpolated.
        position_ += startFraction_ * step;
    }
    out.channels = outChannels_;
    out.silent = false;
    for (int c = 0; c < outChannels_; ++c) std::fill(out.data[c], out.data[c] + QUANTUM, 0.0f);
    const auto last = static_cast<std::int64_t>(buffer_->length()) - 1;
    int i = from;
    for (; i < to && position_ < end_; ++i) {
        const auto j = static_cast<std::int64_t>(position_);
        const float frac = static_cast<float>(position_ - static_cast<double>(j));
        // The last frame has no successor, so it is interpolated with itself. The loop keeps
        // position_ below end_, which keeps j inside the buffer.
        const std::int64_t j1 = std::min(j + 1, last);
        for (int c = 0; c < outChannels_; ++c) {
            float acc = 0;
            for (int s = 0; s < sourceChannels_; ++s) {
                const float w = weights_[c][s];
                if (w == 0) continue;
                const float* x = channels_[s];
                acc += w * (x[j] + frac * (x[j1] - x[j]));
            }
            out.data[c][i] = acc;
        }
        position_ += step;
    }
    // Running out of buffer or duration ends the source without a stop command. This also covers
    // an empty buffer and an offset past the end, where the loop above does not run at all.
    if (position_ >= end_) finish();
}

// ---- convolver

ConvolverProcessor::ConvolverProcessor() : Processor(2, ChannelCountMode::ClampedMax, ChannelInterpretation::Speakers) {
    samples_.bind(out);
}

void ConvolverProcessor::apply(const Command& command, Retirable*& retired) {
    if (command.code != SET_KERNEL) return;
    // The old kernel is linked into the retired list rather than deleted, so that the render
    // thread does not free memory; the UI thread deletes what is handed back.
    if (kernel_) {
        kernel_->retireNext = retired;
        retired = kernel_;
    }
    kernel_ = static_cast<ConvolverKernel*>(command.pointer);
    // Counting starts again so that the silence gathered under the old kernel cannot put the new
    // one to rest early.
    silentFrames_ = 0;
}

std::int64_t ConvolverProcessor::idleUntil() const {
    // The same limit as in process; the two must agree, or the processor could be skipped while it
    // still has a tail to give. Without a kernel it rests until a command or an input wakes it.
    const bool rungOut = !kernel_ || silentFrames_ > kernel_->impulseFrames + 4 * QUANTUM;
    return rungOut ? std::numeric_limits<std::int64_t>::max() : -1;
}

void ConvolverProcessor::process(const RenderState& rs) {
    Bus& in = rs.scratch->in;  // its inputs' mix (never read in place)
    out.channels = 2;
    if (!kernel_) {
        out.silent = true;
        return;
    }
    if (in.silent) {
        silentFrames_ += QUANTUM;
        // Everything heard has rung out (plus the kernel's block delay).
        if (silentFrames_ > kernel_->impulseFrames + 4 * QUANTUM) {
            out.silent = true;
            return;
        }
        // The kernel reads samples and knows nothing of the silent flag, so the zeroes must really
        // be there while the tail rings out.
        in.materialize();
    } else {
        silentFrames_ = 0;
    }
    out.silent = false;
    const float* inputs[2] = {in.data[0], in.data[1]};
    float* outputs[2] = {out.data[0], out.data[1]};
    kernel_->core.process(inputs, in.channels, outputs, QUANTUM);
}

// ---- compressor

CompressorProcessor::CompressorProcessor(float sampleRate)
    : Processor(2, ChannelCountMode::ClampedMax, ChannelInterpretation::Speakers) {
    own(params_);
    samples_.bind(out);
    core_.prepare(sampleRate, 2);
}

void CompressorProcessor::process(const RenderState& rs) {
    Bus& in = rs.scratch->in;  // its inputs' mix (never read in place)
    // Always runs: the look-ahead and the release carry sound past silence.
    in.materialize();
    out.channels = in.channels;
    out.silent = false;
    const float* inputs[2] = {in.data[0], in.data[1]};
    float* outputs[2] = {out.data[0], out.data[1]};
    // A ring of whole quanta: one never wraps inside.
    float* gains = gains_ ? gains_ + (static_cast<std::size_t>(rs.frame) & gainsMask_) : nullptr;
    core_.process(inputs, outputs, in.channels, QUANTUM, params[0].values[0], params[1].values[0],
                  params[2].values[0], params[3].values[0], params[4].values[0], gains);
    // A lone number for display that guards no other data, so relaxed order is enough.
    reduction.store(core_.reduction(), std::memory_order_relaxed);
}

void CompressorProcessor::apply(const Command& command, Retirable*&) {
    if (command.code != KEEP_GAINS) return;
    gains_ = static_cast<float*>(command.pointer);
    gainsMask_ = static_cast<std::size_t>(command.a) - 1;
}

// ---- analyser

AnalyserProcessor::AnalyserProcessor()
    : Processor(2, ChannelCountMode::Max, ChannelInterpretation::Speakers),
      ring_(new float[AnalyserNode::MAX_FFT_SIZE]()) {
    samples_.bind(out);
    readsInputInPlace = true;
}

void AnalyserProcessor::process(const RenderState& rs) {
    const Bus& src = *input;
    // Another node's output read in place passes through as it is.
    if (input == &rs.scratch->in) {
        copyBus(out, src);
        output = &out;
    } else {
        output = input;
    }
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    // written_ grows by whole quanta and the ring holds a whole number of them, so the writes
    // below never cross its end.
    float* dst = ring_.get() + (w % AnalyserNode::MAX_FFT_SIZE);
    if (src.silent) {
        // Silence is recorded too; otherwise the ring would keep showing the last sound heard.
        std::fill(dst, dst + QUANTUM, 0.0f);
    } else if (src.channels == 1) {
        std::memcpy(dst, src.data[0], sizeof(float) * QUANTUM);
    } else {
        for (int i = 0; i < QUANTUM; ++i) dst[i] = 0.5f * (src.data[0][i] + src.data[1][i]);
    }
    // Published after the samples, with release order, so a reader that sees the new count also
    // sees the frames it covers.
    written_.store(w + QUANTUM, std::memory_order_release);
}

void AnalyserProcessor::latest(float* out, int count) const {
    constexpr std::uint64_t size = AnalyserNode::MAX_FFT_SIZE;
    for (;;) {
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::uint64_t first = w >= static_cast<std::uint64_t>(count) ? w - count : 0;
        // Before enough has been rendered, the front is padded with zeroes and the newest frame
        // still comes last. With count = 2048 and 512 frames written, out gets 1536 zeroes and
        // then frames 0 to 511.
        const int missing = static_cast<int>(count - (w - first));
        std::fill(out, out + missing, 0.0f);
        for (std::uint64_t k = first; k < w; ++k) out[missing + (k - first)] = ring_[k % size];
        // Retry if the render lapped the frames while they were copied.
        if (written_.load(std::memory_order_acquire) - first + QUANTUM <= size) return;
    }
}

}  // namespace tembrel::audio
