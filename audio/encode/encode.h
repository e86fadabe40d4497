#pragma once
// Compressed audio files made in memory with FFmpeg: FLAC, Ogg Vorbis, MP3.
// The bytes are the whole file, ready for an atomic write or a pipe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tembrel::audio {

enum class EncodeFormat { Flac, OggVorbis, Mp3 };

// FFmpeg lacks the encoder or muxer, or refused the audio, or cannot be
// loaded (it loads when the first encoder is made).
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

// The same file made piece by piece, so a render can be encoded while it is
// still rendering: the bytes equal encodeAudio's for the same samples. One
// thread at a time; after a throw or finish() only destruction is allowed.
class AudioEncoder {
public:
    // `expectedFrames` sizes the output up front; it need not be exact.
    AudioEncoder(EncodeFormat format, int channels, int sampleRate, double gain = 1.0,
                 std::size_t expectedFrames = 0);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // The next samples, planar, one span per channel, all of one length.
    void append(std::span<const std::span<const float>> channels);
    // The whole file.
    std::vector<std::uint8_t> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The name a user gives the format ("flac", "ogg", "mp3") and the file name
// extension it writes, without the dot.
std::string_view formatName(EncodeFormat format);

}  // namespace tembrel::audio
