/*
 * Fills a vector with repeatable pseudo-random noise, and hands out one cached buffer per sample
 * rate, made while the lock is held so that concurrent first callers share a single result.
 */
#include "music/voices/noise.h"

namespace tembrel::music {

std::vector<float> seededNoise(std::size_t length, std::uint32_t seed) {
    std::vector<float> out(length);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < length; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        out[i] = static_cast<float>(static_cast<double>(s) / 2147483648.0 - 1.0);
    }
    return out;
}

std::shared_ptr<const audio::AudioBuffer> PerRateBuffers::get(float rate) {
    std::lock_guard lock(mutex_);
    auto& slot = buffers_[rate];
    if (!slot) slot = make_(rate);
    return slot;
}

}  // namespace tembrel::music
