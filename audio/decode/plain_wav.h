#pragma once
// The two ways decodeAudio decodes. Internal to audio/ and its tests.

#include <optional>

#include "audio/decode/decode.h"

namespace tembrel::audio {

// A plain WAV already at `rate` read without FFmpeg, which takes some 40 ms
// to load and would only convert its samples to float: RIFF/WAVE with a fmt
// chunk before one data chunk of whole frames, integer PCM of 8, 16, 24 or
// 32 bits or float of 32 or 64 (plain or extensible), within `limits`.
// The samples are the very ones FFmpeg's decoder and resampler make of such
// a file. Anything else answers nullopt, for FFmpeg to decode or refuse.
std::optional<DecodedAudio> decodePlainWav(std::span<const std::uint8_t> bytes, int rate, const DecodeLimits& limits);

// decodeAudio through FFmpeg, whatever the bytes are.
DecodedAudio decodeWithFfmpeg(std::span<const std::uint8_t> bytes, float targetRate, const DecodeLimits& limits);

}  // namespace tembrel::audio
