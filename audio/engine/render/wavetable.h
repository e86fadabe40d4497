#pragma once
#include <memory>
#include <vector>

#include "audio/engine/nodes.h"

namespace tembrel::audio {

// Band-limited single-cycle tables of one waveform at one rate: one table per
// quarter octave of fundamental, each holding only the partials that stay
// below Nyquist at the top of its range, all scaled as the standard scales a
// periodic wave (peak of the full-band table at 1). Immutable once built and
// shared by every context of that rate.
struct Wavetable {
    static constexpr int SIZE_BITS = 12;
    static constexpr int SIZE = 1 << SIZE_BITS;  // frames per cycle
    static constexpr int RANGES_PER_OCTAVE = 4;

    // UI thread (or any non-render thread): cached per waveform and rate.
    static std::shared_ptr<const Wavetable> get(OscillatorType type, float sampleRate);
    Wavetable(OscillatorType type, float sampleRate);

    // The table to play a fundamental of `frequency` Hz without aliasing.
    const float* table(double frequency) const;
    int rangeFor(double frequency) const;
    const float* tableAt(int range) const { return data.data() + static_cast<std::size_t>(range) * (SIZE + 1); }

    int ranges = 1;
    double lowest = 0;  // top fundamental of range 0 is lowest * 2^(1/4)
    std::vector<float> data;  // ranges x (SIZE + 1); the extra frame repeats frame 0
};

}  // namespace tembrel::audio
