#pragma once
// Deterministic noise: the voices' shared noise burst and the reverb
// impulse both come from it, so a render is the same on every run.

#include <cstdint>
#include <vector>

namespace tembrel::music {

inline constexpr std::uint32_t DEFAULT_NOISE_SEED = 1234567;

// xorshift32 (13, 17, 5); each value is s / 2^31 - 1 as a float, in [-1, 1).
// The seed itself is never emitted.
std::vector<float> seededNoise(std::size_t length, std::uint32_t seed = DEFAULT_NOISE_SEED);

}  // namespace tembrel::music
