#pragma once
// Facts about rendered signals: levels in windows, spectral peaks, where
// sound starts and ends.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tembrel::music::test {

inline double rms(std::span<const float> s, double rate, double from, double to) {
    auto a = static_cast<std::size_t>(std::max(0.0, from * rate));
    auto b = std::min(s.size(), static_cast<std::size_t>(to * rate));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
    return b > a ? std::sqrt(sum / (b - a)) : 0;
}

inline double peak(std::span<const float> s, double rate = 1, double from = 0, double to = 1e9) {
    auto a = static_cast<std::size_t>(std::max(0.0, from * rate));
    auto b = std::min(s.size(), static_cast<std::size_t>(to * rate));
    double p = 0;
    for (std::size_t i = a; i < b; ++i) p = std::max(p, std::fabs(double(s[i])));
    return p;
}

// Magnitude of the Hann-windowed segment at one frequency.
inline double magnitudeAt(std::span<const float> s, double rate, double from, double seconds, double hz) {
    auto a = static_cast<std::size_t>(from * rate);
    auto n = std::min(s.size() - std::min(a, s.size()), static_cast<std::size_t>(seconds * rate));
    // Phasors advanced by rotation: cheap enough for a fine frequency grid.
    const double step = 2 * std::numbers::pi * hz / rate, wstep = 2 * std::numbers::pi / (n - 1);
    double pr = 1, pi = 0, wr = 1, wi = 0;
    const double cr = std::cos(step), ci = -std::sin(step), cwr = std::cos(wstep), cwi = std::sin(wstep);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * wr;
        re += w * s[a + i] * pr;
        im += w * s[a + i] * pi;
        const double npr = pr * cr - pi * ci, npi = pr * ci + pi * cr;
        pr = npr, pi = npi;
        const double nwr = wr * cwr - wi * cwi, nwi = wr * cwi + wi * cwr;
        wr = nwr, wi = nwi;
    }
    return std::hypot(re, im) / n;
}

// The frequency of the strongest component between lo and hi (Hz), on a
// grid of 0.2 % steps.
inline double strongestBetween(std::span<const float> s, double rate, double from, double seconds, double lo,
                               double hi) {
    double best = lo, bestMag = -1;
    for (double f = lo; f <= hi; f *= 1.002) {
        const double m = magnitudeAt(s, rate, from, seconds, f);
        if (m > bestMag) bestMag = m, best = f;
    }
    return best;
}

// Energy between lo and hi Hz, summed over a 1 % grid.
inline double bandEnergy(std::span<const float> s, double rate, double from, double seconds, double lo, double hi) {
    double e = 0;
    for (double f = lo; f <= hi; f *= 1.01) {
        const double m = magnitudeAt(s, rate, from, seconds, f);
        e += m * m;
    }
    return e;
}

// Seconds of the last sample above the threshold (0 when none).
inline double lastSound(std::span<const float> s, double rate, double threshold = 1e-6) {
    for (std::size_t i = s.size(); i-- > 0;)
        if (std::fabs(s[i]) > threshold) return (i + 1) / rate;
    return 0;
}

inline double firstSound(std::span<const float> s, double rate, double threshold = 1e-6) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i / rate;
    return -1;
}

// Frequency from zero crossings in a window.
inline double crossingFrequency(std::span<const float> s, double rate, double from, double to) {
    auto a = static_cast<std::size_t>(from * rate);
    auto b = std::min(s.size(), static_cast<std::size_t>(to * rate));
    std::vector<double> ups;
    for (std::size_t i = a + 1; i < b; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ups.push_back(i - 1 + s[i - 1] / (s[i - 1] - s[i]));
    if (ups.size() < 2) return 0;
    return (ups.size() - 1) * rate / (ups.back() - ups.front());
}

}  // namespace tembrel::music::test
