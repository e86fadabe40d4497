#include "audio/decode/plain_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tembrel::audio {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }

constexpr std::uint16_t FORMAT_PCM = 1, FORMAT_FLOAT = 3, FORMAT_EXTENSIBLE = 0xFFFE;
// What follows the format tag in every WAVE_FORMAT_EXTENSIBLE subformat GUID.
constexpr std::uint8_t SUBFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

enum class Sample { U8, S16, S24, S32, F32, F64, NONE };

Sample sampleOf(std::uint16_t format, std::uint16_t bits) {
    if (format == FORMAT_PCM) {
        switch (bits) {
            case 8: return Sample::U8;
            case 16: return Sample::S16;
            case 24: return Sample::S24;
            case 32: return Sample::S32;
        }
    } else if (format == FORMAT_FLOAT) {
        if (bits == 32) return Sample::F32;
        if (bits == 64) return Sample::F64;
    }
    return Sample::NONE;
}

// FFmpeg's conversions to float: its PCM decoders' output formats (24-bit
// widened to 32 by a shift), then its resampler's scalings.
float sampleAt(Sample kind, const std::uint8_t* p) {
    switch (kind) {
        case Sample::U8: return float(int(p[0]) - 0x80) * (1.0f / (1 << 7));
        case Sample::S16: return float(std::int16_t(le16(p))) * (1.0f / (1 << 15));
        case Sample::S24: return float(std::int32_t(std::uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 8)) * (1.0f / (1U << 31));
        case Sample::S32: return float(std::int32_t(le32(p))) * (1.0f / (1U << 31));
        case Sample::F32: {
            const std::uint32_t raw = le32(p);
            float v;
            std::memcpy(&v, &raw, sizeof v);
            return v;
        }
        case Sample::F64: {
            const std::uint64_t raw = std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
            double v;
            std::memcpy(&v, &raw, sizeof v);
            return float(v);
        }
        case Sample::NONE: break;
    }
    return 0;
}

}  // namespace

std::optional<DecodedAudio> decodePlainWav(std::span<const std::uint8_t> bytes, int rate, const DecodeLimits& limits) {
    const std::uint8_t* b = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return std::nullopt;
    Sample kind = Sample::NONE;
    bool integer = false;
    std::size_t channels = 0, bytesPerSample = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataBytes = 0;
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint32_t length = le32(b + at + 4);
        const std::uint8_t* body = b + at + 8;
        const std::size_t left = size - at - 8;
        // FFmpeg reads the last data chunk of a file, and pads odd chunks as
        // not every writer does: such files are its to read, but for an odd
        // chunk that ends the file.
        if (length > left || (length % 2 != 0 && length + 1 < left)) return std::nullopt;
        if (std::memcmp(b + at, "data", 4) == 0) {
            if (data || kind == Sample::NONE) return std::nullopt;
            data = body;
            dataBytes = length;
        } else if (std::memcmp(b + at, "fmt ", 4) == 0 && !data) {
            if (kind != Sample::NONE || length < 16) return std::nullopt;
            std::uint16_t format = le16(body);
            const std::uint16_t bits = le16(body + 14);
            if (format == FORMAT_EXTENSIBLE) {
                // The valid bits fill the container; the channel mask does
                // not move samples.
                if (length < 40 || le16(body + 16) < 22 || le16(body + 18) != bits ||
                    std::memcmp(body + 26, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0)
                    return std::nullopt;
                format = le16(body + 24);
            }
            kind = sampleOf(format, bits);
            integer = format == FORMAT_PCM;
            channels = le16(body + 2);
            bytesPerSample = bits / 8u;
            if (kind == Sample::NONE || channels == 0 || int(channels) > limits.maxChannels ||
                le32(body + 4) != std::uint32_t(rate) || le16(body + 12) != channels * bytesPerSample)
                return std::nullopt;
        }
        at += 8 + std::size_t(length) + length % 2;
    }
    const std::size_t frameBytes = channels * bytesPerSample;
    if (!data || dataBytes == 0 || dataBytes % frameBytes != 0) return std::nullopt;
    // FFmpeg reads integer PCM whose first 64 KiB hold an IEC 61937 burst's
    // sync words (72 F8 1F 4E) as the AC-3 or DTS it may carry.
    if (integer) {
        constexpr std::uint8_t SYNC[4] = {0x72, 0xF8, 0x1F, 0x4E};
        const std::uint8_t* end = data + std::min<std::size_t>(std::size_t(b + size - data), 65536);
        if (std::search(data, end, SYNC, SYNC + 4) != end) return std::nullopt;
    }
    const std::size_t frames = dataBytes / frameBytes;
    if (double(frames) > std::max(0.0, limits.maxSeconds) * rate ||
        double(frames) * double(channels) * 4 > double(limits.maxBytes))
        return std::nullopt;

    DecodedAudio out;
    out.sampleRate = float(rate);
    out.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            const float v = sampleAt(kind, data + i * frameBytes + c * bytesPerSample);
            // As FFmpeg's path: a damaged float stream's NaN or infinity
            // would poison every filter it reaches.
            out.channels[c][i] = std::isfinite(v) ? v : 0.0f;
        }
    return out;
}

}  // namespace tembrel::audio
