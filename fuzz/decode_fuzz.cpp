// The audio decoder on arbitrary bytes, with the limits the composer gives
// it for a sample: decoded audio or a clean DecodeError. Decoded audio has
// 1..maxChannels channels of one length, the rate asked for, no more frames
// than the limits allow and only finite samples; a file the plain WAV reader
// takes, FFmpeg decodes to the same bits. Anything else (a crash, a leak, a
// hang, a blown memory limit) is a fault.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "audio/decode/decode.h"
#include "audio/decode/plain_wav.h"
#include "composer/samples/sample_types.h"

namespace {

using namespace tembrel;

// As the platform decoder sets them for an imported or opened sample.
audio::DecodeLimits sampleLimits() {
    audio::DecodeLimits limits;
    limits.maxSeconds = SAMPLE_LIMITS.duration + 1;
    limits.maxBytes = static_cast<std::size_t>(SAMPLE_LIMITS.decoded);
    return limits;
}

const audio::DecodeLimits LIMITS = sampleLimits();
constexpr float RATE = static_cast<float>(SAMPLE_RATE);

void check(const audio::DecodedAudio& a) {
    if (a.sampleRate != RATE) std::abort();
    const std::size_t channels = a.channels.size();
    if (channels < 1 || channels > static_cast<std::size_t>(LIMITS.maxChannels)) std::abort();
    const std::size_t frames = a.frames();
    for (const auto& ch : a.channels) {
        if (ch.size() != frames) std::abort();
        for (float s : ch)
            if (!std::isfinite(s)) std::abort();
    }
    if (static_cast<double>(frames) > LIMITS.maxSeconds * RATE) std::abort();
    if (frames * channels * 4 > LIMITS.maxBytes) std::abort();
}

// What the plain WAV reader makes of the bytes, if it takes them, is what
// FFmpeg does.
void compareWithFfmpeg(std::span<const std::uint8_t> bytes) {
    const auto plain = audio::decodePlainWav(bytes, static_cast<int>(RATE), LIMITS);
    if (!plain) return;
    audio::DecodedAudio ffmpeg;
    try {
        ffmpeg = audio::decodeWithFfmpeg(bytes, RATE, LIMITS);
    } catch (const audio::DecodeError&) {
        std::abort();
    }
    if (ffmpeg.channels.size() != plain->channels.size()) std::abort();
    for (std::size_t c = 0; c < ffmpeg.channels.size(); ++c)
        if (ffmpeg.channels[c].size() != plain->channels[c].size() ||
            std::memcmp(ffmpeg.channels[c].data(), plain->channels[c].data(), ffmpeg.channels[c].size() * 4) != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    compareWithFfmpeg(std::span(data, size));
    try {
        check(audio::decodeAudio(std::span(data, size), RATE, LIMITS));
    } catch (const audio::DecodeError&) {
        // Damage and limits alike are answers; any other exception escapes
        // and libFuzzer reports it.
    }
    return 0;
}
