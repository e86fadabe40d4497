/*
 * Builds band-limited waveform tables by adding up sine partials, then picks the table that suits
 * a frequency. get() hands out one shared set per waveform and rate, and table() finds its range
 * through rangeFor(). The constructor and rangeFor() must divide frequencies the same way, by
 * lowest and RANGES_PER_OCTAVE, or a table would be played above the range it was limited for.
 */
#include "audio/engine/render/wavetable.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace tembrel::audio {

namespace {

// Sine coefficient of partial k (the standard's built-in waves).
double coefficient(OscillatorType type, int k) {
    const double pi = std::numbers::pi;
    switch (type) {
        case OscillatorType::Sine: return k == 1 ? 1.0 : 0.0;
        case OscillatorType::Square: return (k % 2) ? 4.0 / (pi * k) : 0.0;
        case OscillatorType::Sawtooth: return ((k % 2) ? 2.0 : -2.0) / (pi * k);
        case OscillatorType::Triangle:
            if (k % 2 == 0) return 0.0;
            return ((k % 4 == 1) ? 8.0 : -8.0) / (pi * pi * k * k);
    }
    return 0.0;
}

}  // namespace

std::shared_ptr<const Wavetable> Wavetable::get(OscillatorType type, float sampleRate) {
    static std::mutex mutex;
    // Kept for the life of the process: a program meets only a rate or two, and building the
    // tables again for each render costs more than the memory they hold.
    static std::map<std::pair<int, float>, std::shared_ptr<const Wavetable>> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[{static_cast<int>(type), sampleRate}];
    // Built under the lock, so a second caller with the same key waits instead of building again.
    // If the build throws, the slot stays null and the next call retries.
    if (!slot) slot = std::make_shared<const Wavetable>(type, sampleRate);
    return slot;
}

Wavetable::Wavetable(OscillatorType type, float sampleRate) {
    const double nyquist = sampleRate / 2.0;
    lowest = sampleRate / static_cast<double>(SIZE);
    const int maxPartial = SIZE / 2 - 1;
    if (type == OscillatorType::Sine) {
        ranges = 1;
    } else {
        // nyquist / lowest is SIZE / 2 = 2048, 11 octaves, whatever the rate: 44 ranges.
        ranges = static_cast<int>(std::ceil(RANGES_PER_OCTAVE * std::log2(nyquist / lowest)));
    }
    std::vector<int> partials(ranges);
    for (int r = 0; r < ranges; ++r) {
        const double top = lowest * std::exp2(static_cast<double>(r + 1) / RANGES_PER_OCTAVE);
        // Counted at the top of the range, its worst case: range 0 keeps floor(2048 / 2^(1/4)) =
        // 1722 partials, range 43 only 1.
        partials[r] = std::clamp(static_cast<int>(std::floor(nyquist / top)), 1, maxPartial);
    }
    if (type == OscillatorType::Sine) partials[0] = 1;

    std::vector<double> sine(SIZE);
    for (int n = 0; n < SIZE; ++n) sine[n] = std::sin(2.0 * std::numbers::pi * n / SIZE);
    data.assign(static_cast<std::size_t>(ranges) * (SIZE + 1), 0.0f);
    // Build from the fewest partials up: each table adds partials to the
    // next one's sum.
    std::vector<double> sum(SIZE, 0.0);
    int have = 0;
    std::vector<std::vector<double>> tables(ranges);
    for (int r = ranges - 1; r >= 0; --r) {
        for (int k = have + 1; k <= partials[r]; ++k) {
            const double b = coefficient(type, k);
            if (b == 0) continue;
            // idx is n * k modulo SIZE, so partial k reads the one sine cycle at stride k; the
            // mask needs SIZE to be a power of two.
            for (int n = 0, idx = 0; n < SIZE; ++n, idx = (idx + k) & (SIZE - 1)) sum[n] += b * sine[idx];
        }
        have = std::max(have, partials[r]);
        tables[r] = sum;
    }
    double peak = 0;
    for (double v : tables[0]) peak = std::max(peak, std::abs(v));
    // One scale for all ranges keeps a partial equally loud in whichever table is played.
    const double scale = peak > 0 ? 1.0 / peak : 1.0;
    for (int r = 0; r < ranges; ++r) {
        float* t = data.data() + static_cast<std::size_t>(r) * (SIZE + 1);
        for (int n = 0; n < SIZE; ++n) t[n] = static_cast<float>(tables[r][n] * scale);
        t[SIZE] = t[0];
    }
}

int Wavetable::rangeFor(double frequency) const {
    frequency = std::abs(frequency);
    if (ranges == 1 || frequency <= lowest) return 0;
    // At 48000 Hz lowest is 11.71875, so 100 Hz gives floor(12.37) = 12, whose 215 partials end at
    // 21500 Hz.
    const int r = static_cast<int>(std::floor(RANGES_PER_OCTAVE * std::log2(frequency / lowest)));
    return std::clamp(r, 0, ranges - 1);
}

const float* Wavetable::table(double frequency) const { return tableAt(rangeFor(frequency)); }

}  // namespace tembrel::audio
