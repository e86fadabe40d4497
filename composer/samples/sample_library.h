#pragma once
// The sample library: the encoded bytes and decoded buffers of every sample
// met in this run, by sample id. Entries are added and never removed or
// changed, so every undo snapshot and every project opened in the run finds
// its audio. Owned by the UI thread.

#include <functional>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "composer/samples/sample_types.h"

namespace tembrel {

// Turns encoded audio of any format the platform reads into a buffer at
// SAMPLE_RATE. Called on worker threads, one call at a time per import or
// preparation. Throws on bytes it cannot decode; never changes them.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual SharedBuffer decode(std::span<const std::uint8_t> bytes) = 0;
};

// Passes each decode to `inner`, then tells `progress` the share of `total`
// decodes done: decoding is the slow part of an import or an open.
class CountingDecoder : public AudioDecoder {
public:
    CountingDecoder(AudioDecoder& inner, std::size_t total, std::function<void(double)> progress)
        : inner_(inner), total_(total), progress_(std::move(progress)) {}
    SharedBuffer decode(std::span<const std::uint8_t> bytes) override;

private:
    AudioDecoder& inner_;
    std::size_t total_, done_ = 0;
    std::function<void(double)> progress_;
};

// Thrown by a decoder that stopped early: the audio lasts longer than a
// sample may, or needs more memory decoded than a whole project may.
struct DecodedTooLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DecodedTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by a decoder that cannot decode anything on this system (its
// libraries do not load); the text is the cause.
struct DecodingUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes and checks the duration. Throws UserError with "Audio rusak atau
// format tidak didukung perangkat ini. Coba WAV atau MP3." or "Maksimal 30
// detik per sampel. Potong rekaman terlebih dahulu.", "Dekode audio tidak
// tersedia: {cause}" (translated already), or DecodedTooLarge for the caller
// to word. Safe on a worker.
SharedBuffer decodeSample(std::span<const std::uint8_t> bytes, AudioDecoder& decoder);

class SampleLibrary {
public:
    SharedBytes asset(std::string_view id) const;
    SharedBuffer buffer(std::string_view id) const;
    // Keeps the first entry for an id: audio under an id never changes.
    void put(const std::string& id, SharedBytes bytes, SharedBuffer buffer);
    std::size_t size() const { return buffers_.size(); }

private:
    std::unordered_map<std::string, SharedBytes> assets_;
    std::unordered_map<std::string, SharedBuffer> buffers_;
};

// The media type for a file name's extension, for hosts that report none;
// empty when unknown.
std::string mimeForFileName(std::string_view fileName);

}  // namespace tembrel
