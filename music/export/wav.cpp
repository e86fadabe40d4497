/*
 * Turns two float channels into the bytes of a 16-bit stereo WAV held in memory. encodeWav builds
 * the header first, which also rejects an overlong render before anything is allocated, then
 * measures both channels for one shared gain and writes the scaled frames interleaved. Nothing is
 * kept between calls.
 */
#include "music/export/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/big_buffer.h"

namespace tembrel::music {

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
}

std::int16_t toPcm(float sample, double scale) {
    // Tested before pcm16, whose clamp lets NaN through to an undefined integer conversion and
    // would turn infinity into full scale.
    if (!std::isfinite(sample)) return 0;
    return pcm16(sample * scale);
}

}  // namespace

float peakOf(std::span<const float> samples) {
    float peak = 0;
    for (float v : samples)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    return peak;
}

double exportGain(std::span<const float> left, std::span<const float> right) {
    const float peak = std::max(peakOf(left), peakOf(right));
    // A peak of 1.96 gives 0.5; silence gives 1, so zero is never divided by.
    return static_cast<double>(peak) > EXPORT_PEAK ? EXPORT_PEAK / peak : 1.0;
}

std::int16_t pcm16(double y) {
    y = std::clamp(y, -1.0, 1.0);
    // Two factors let both ends fit 16 bits: -1 gives -32768, 1 gives 32767, and 0.5 gives 16383.
    return static_cast<std::int16_t>(y < 0 ? y * 32768 : y * 32767);
}

std::array<std::uint8_t, WAV_HEADER_BYTES> wavHeader(std::size_t frames, int sampleRate) {
    const std::size_t dataBytes = frames * 4;
    if (dataBytes > 0xffffffffull - WAV_HEADER_BYTES) throw std::length_error("encodeWav: too long for a WAV file");
    std::array<std::uint8_t, WAV_HEADER_BYTES> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: one frame gives 44 + 4 - 8 = 40.
    put32(h + 4, static_cast<std::uint32_t>(WAV_HEADER_BYTES + dataBytes - 8));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, static_cast<std::uint32_t>(sampleRate));
    put32(h + 28, static_cast<std::uint32_t>(sampleRate) * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<std::uint32_t>(dataBytes));
    return header;
}

std::vector<std::uint8_t> encodeWav(std::span<const float> left, std::span<const float> right, int sampleRate) {
    if (left.size() != right.size()) throw std::invalid_argument("encodeWav: channels differ in length");
    const std::size_t frames = left.size();
    const auto header = wavHeader(frames, sampleRate);
    std::vector<std::uint8_t> out;
    out.reserve(WAV_HEADER_BYTES + frames * 4);
    // Called between reserve and resize, as resize is what first writes to this memory, and it
    // stays within the reserved capacity.
    adviseHugePages(out.data(), out.capacity());
    out.resize(WAV_HEADER_BYTES + frames * 4);
    std::memcpy(out.data(), header.data(), WAV_HEADER_BYTES);

    const double scale = exportGain(left, right);
    std::uint8_t* p = out.data() + WAV_HEADER_BYTES;
    for (std::size_t i = 0; i < frames; ++i, p += 4) {
        put16(p, static_cast<std::uint16_t>(toPcm(left[i], scale)));
        put16(p + 2, static_cast<std::uint16_t>(toPcm(right[i], scale)));
    }
    return out;
}

}  // namespace tembrel::music
