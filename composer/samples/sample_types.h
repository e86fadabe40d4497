#pragma once
// The three forms a sample's audio takes beside its metadata: encoded bytes
// (as imported, as stored, as embedded in a project file) and the decoded
// buffer that playback and export share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tembrel {

using Bytes = std::vector<std::uint8_t>;
// Encoded audio is immutable once made: the library, the store and a file
// being saved share one copy.
using SharedBytes = std::shared_ptr<const Bytes>;

// Decoded audio: float planes, one per channel, all the same length.
struct SampleBuffer {
    double sampleRate = 44100;
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
    std::size_t numberOfChannels() const { return channels.size(); }
    double duration() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
};
using SharedBuffer = std::shared_ptr<const SampleBuffer>;

struct SampleLimits {
    std::int64_t file;      // largest encoded file of one sample
    std::int64_t total;     // largest sum of encoded sizes in one project
    std::int64_t decoded;   // largest sum of decoded sizes in one project
    double duration;        // seconds
    int count;              // most samples in one project
};

inline constexpr std::int64_t MIB = 1024 * 1024;
inline constexpr SampleLimits SAMPLE_LIMITS{20 * MIB, 60 * MIB, 96 * MIB, 30.0, 32};

// Every decoded sample has this rate, whatever the file's.
inline constexpr double SAMPLE_RATE = 44100;

// frames × channels × 4 (32-bit float samples).
inline std::int64_t decodedBytes(const SampleBuffer& buffer) {
    return static_cast<std::int64_t>(buffer.frames()) * static_cast<std::int64_t>(buffer.numberOfChannels()) * 4;
}

}  // namespace tembrel
