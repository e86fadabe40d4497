#pragma once
// 16-bit stereo PCM WAV: a 44-byte header and interleaved frames, nothing else.

#include <cstdint>
#include <span>
#include <vector>

namespace tembrel::music {

inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// Loud renders are brought down to a peak of 0.98; quiet ones are not
// raised. A sample y in -1..1 is stored as y * 32768 below zero and
// y * 32767 otherwise, truncated toward zero. Non-finite samples are
// written as silence.
// y held to -1..1, then y * 32768 below zero and y * 32767 otherwise,
// truncated toward zero.
std::int16_t pcm16(double y);

std::vector<std::uint8_t> encodeWav(std::span<const float> left, std::span<const float> right, int sampleRate);

}  // namespace tembrel::music
