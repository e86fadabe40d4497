#pragma once
// 16-bit stereo PCM WAV: a 44-byte header and interleaved frames, nothing else.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tembrel::music {

inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// An export's level: a render whose peak is over EXPORT_PEAK is brought
// down to it; quieter ones are not raised. Non-finite samples count as
// silence.
inline constexpr double EXPORT_PEAK = 0.98;
float peakOf(std::span<const float> samples);
double exportGain(std::span<const float> left, std::span<const float> right);

// y held to -1..1, then y * 32768 below zero and y * 32767 otherwise,
// truncated toward zero.
std::int16_t pcm16(double y);

// The 44 bytes before `frames` stereo frames. Throws std::length_error
// past what a WAV file can hold.
std::array<std::uint8_t, WAV_HEADER_BYTES> wavHeader(std::size_t frames, int sampleRate);

// At the export's level; non-finite samples are written as silence.
std::vector<std::uint8_t> encodeWav(std::span<const float> left, std::span<const float> right, int sampleRate);

}  // namespace tembrel::music
