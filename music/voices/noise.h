#pragma once
// Deterministic noise: the voices' shared noise burst and the reverb
// impulse both come from it, so a render is the same on every run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine/audio_buffer.h"

namespace tembrel::music {

inline constexpr std::uint32_t DEFAULT_NOISE_SEED = 1234567;

// xorshift32 (13, 17, 5); each value is s / 2^31 - 1 as a float, in [-1, 1).
// The seed itself is never emitted.
std::vector<float> seededNoise(std::size_t length, std::uint32_t seed = DEFAULT_NOISE_SEED);

// Buffers whose content depends only on the sample rate: made on first use,
// then one per rate serves every context (buffers are read-only once a node
// has them). Any thread.
class PerRateBuffers {
public:
    using Make = std::function<std::shared_ptr<const audio::AudioBuffer>(float rate)>;
    explicit PerRateBuffers(Make make) : make_(std::move(make)) {}
    std::shared_ptr<const audio::AudioBuffer> get(float rate);

private:
    Make make_;
    std::mutex mutex_;
    std::map<float, std::shared_ptr<const audio::AudioBuffer>> buffers_;
};

}  // namespace tembrel::music
