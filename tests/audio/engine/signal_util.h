/*
 * Builds constant-valued sources for tests and measures rendered samples: the strength of one
 * frequency, pitch, peak, RMS and a spectrum. constantSource fills its buffer through
 * constantBuffer and returns a source that is already started but not yet connected, so the caller
 * only wires it up. The measuring functions read a span and keep no state, while fft overwrites
 * the vector it is given.
 */
#pragma once
// Facts about rendered signals, for the engine's tests.
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "audio/engine/engine.h"

namespace tembrel::audio::test {

inline std::shared_ptr<AudioBuffer> constantBuffer(float rate, std::size_t frames, std::vector<float> values) {
    auto b = std::make_shared<AudioBuffer>(static_cast<int>(values.size()), frames, rate);
    for (std::size_t c = 0; c < values.size(); ++c) {
        for (float& v : b->getChannelData(static_cast<int>(c))) v = values[c];
    }
    return b;
}

// A source that outputs the given constant per channel from `when` on.
inline std::shared_ptr<AudioBufferSourceNode> constantSource(BaseAudioContext& ctx, std::size_t frames,
                                                             std::vector<float> values, double when = 0) {
    auto src = ctx.createBufferSource();
    // The buffer takes the context's own rate, so one buffer frame lasts one output frame.
    src->setBuffer(constantBuffer(ctx.sampleRate(), frames, std::move(values)));
    src->start(when);
    return src;
}

// Amplitude of the component at `hz` (least-squares projection).
inline double amplitudeAt(std::span<const float> x, double rate, double hz) {
    std::complex<double> acc = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        acc += static_cast<double>(x[n]) * std::polar(1.0, -2 * std::numbers::pi * hz * n / rate);
    }
    // A real sine splits its amplitude equally between +hz and -hz, hence the factor 2. The result
    // is exact when the span holds whole cycles.
    return 2 * std::abs(acc) / static_cast<double>(x.size());
}

// Frequency from upward zero crossings, interpolated between samples.
inline double pitchOf(std::span<const float> x, double rate) {
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0 && x[n] >= 0) {
            // Samples -0.25 and 0.75 give -0.25 / -1 = 0.25, a crossing a quarter of the way from
            // n - 1 to n.
            const double t = (n - 1 + x[n - 1] / (x[n - 1] - x[n])) / rate;
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    // Crossings bound one period fewer than their count: 0.1, 0.2 and 0.3 s give 2 / 0.2 = 10 Hz.
    return count > 1 ? (count - 1) / (last - first) : 0;
}

inline double peakOf(std::span<const float> x) {
    double p = 0;
    for (float v : x) p = std::max(p, static_cast<double>(std::abs(v)));
    return p;
}

inline double rmsOf(std::span<const float> x) {
    double s = 0;
    for (float v : x) s += static_cast<double>(v) * v;
    return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// In-place radix-2 FFT; size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // j runs through i with its bits reversed (for n = 8, 1 pairs with 4 and 3 with 6); i < j
    // swaps each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn = 1;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wn *= w;
            }
        }
    }
}

}  // namespace tembrel::audio::test
