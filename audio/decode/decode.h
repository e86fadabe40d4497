#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tembrel::audio {

struct DecodedAudio {
    float sampleRate = 0;
    std::vector<std::vector<float>> channels;  // planar, all of equal length

    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
    double duration() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
};

// The bytes are not audio we can decode (unknown format, corrupt, truncated before any audio).
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The audio decodes but exceeds a limit of DecodeLimits; decoding stopped there, so a hostile
// file costs at most the limit in time and memory.
class DecodeLimitError : public DecodeError {
public:
    enum class Limit { DURATION, SIZE, CHANNELS };
    DecodeLimitError(Limit limit, const std::string& what) : DecodeError(what), limit_(limit) {}
    Limit limit() const { return limit_; }

private:
    Limit limit_;
};

// FFmpeg's libraries, which do the decoding, cannot be loaded; the bytes may
// be fine. The cause says which library and why.
class DecoderUnavailable : public std::runtime_error {
public:
    explicit DecoderUnavailable(const std::string& cause)
        : std::runtime_error("audio decoding is unavailable: " + cause), cause_(cause) {}
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

struct DecodeLimits {
    double maxSeconds = 600.0;                 // decoded duration at the target rate
    std::size_t maxBytes = 256u * 1024 * 1024;  // decoded size: frames × channels × 4
    int maxChannels = 32;
};

// Decodes any format FFmpeg reads from memory and resamples it to targetRate, keeping the
// file's own channel count. Trailing codec padding (AAC, Vorbis) is trimmed to the length the
// container declares. Throws DecodeError (or DecodeLimitError) and never modifies `bytes`;
// DecoderUnavailable when FFmpeg cannot be loaded (it loads at the first decode that needs
// it: a plain PCM WAV already at the target rate is read without it, to the same samples).
// Thread-safe: no shared state beyond FFmpeg's own.
DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, float targetRate);
DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, float targetRate,
                         const DecodeLimits& limits);

}  // namespace tembrel::audio
