#pragma once
// Compressed audio files made in memory with FFmpeg: FLAC, Ogg Vorbis, MP3.
// The bytes are the whole file, ready for an atomic write or a pipe.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tembrel::audio {

enum class EncodeFormat { Flac, OggVorbis, Mp3 };

// FFmpeg lacks the encoder or muxer, or refused the audio.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// FLAC is 16-bit with the WAV export's rounding, so it decodes to the
// samples a WAV of the same render holds; Vorbis is quality 5 and MP3
// LAME's V2 (about 190 kbit/s). Every sample is multiplied by `gain`, then
// held to -1..1; non-finite samples are silence. Channels are planar and of
// one length (1 or 2 of them). Throws EncodeError; std::invalid_argument for
// channels of different lengths or a rate outside 8 to 192 kHz.
// Thread-safe: no shared state beyond FFmpeg's own.
std::vector<std::uint8_t> encodeAudio(EncodeFormat format, std::span<const std::span<const float>> channels,
                                      int sampleRate, double gain = 1.0);

// The name a user gives the format ("flac", "ogg", "mp3") and the file name
// extension it writes, without the dot.
std::string_view formatName(EncodeFormat format);

}  // namespace tembrel::audio
