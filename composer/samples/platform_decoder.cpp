/*
 * Adapts the audio decode library to the AudioDecoder interface when the build has it; without it
 * the factory returns null and callers must cope with having no decoder.
 */
#include "composer/samples/sample_library.h"

#ifdef TEMBREL_HAVE_AUDIO_DECODE
#include "audio/decode/decode.h"
#endif

namespace tembrel {

#ifdef TEMBREL_HAVE_AUDIO_DECODE
namespace {

class PlatformDecoder : public AudioDecoder {
public:
    SharedBuffer decode(std::span<const std::uint8_t> bytes) override {
        // Stop decoding soon after a sample's limits: a hostile file costs
        // no more than one acceptable sample.
        audio::DecodeLimits limits;
        // The spare second lets a 30.5 s file decode whole, so decodeSample refuses it by its
        // measured duration.
        limits.maxSeconds = SAMPLE_LIMITS.duration + 1;
        limits.maxBytes = static_cast<std::size_t>(SAMPLE_LIMITS.decoded);
        audio::DecodedAudio decoded;
        try {
            decoded = audio::decodeAudio(bytes, static_cast<float>(SAMPLE_RATE), limits);
        } catch (const audio::DecodeLimitError& e) {
            // decodeSample tells the two cases apart by exception type, so the library's limit
            // error is translated here.
            if (e.limit() == audio::DecodeLimitError::Limit::SIZE) throw DecodedTooLarge(e.what());
            if (e.limit() == audio::DecodeLimitError::Limit::DURATION) throw DecodedTooLong(e.what());
            throw;
        }
        auto buffer = std::make_shared<SampleBuffer>();
        buffer->sampleRate = decoded.sampleRate;
        buffer->channels = std::move(decoded.channels);
        return buffer;
    }
};

}  // namespace

std::unique_ptr<AudioDecoder> makePlatformDecoder() { return std::make_unique<PlatformDecoder>(); }
#else
std::unique_ptr<AudioDecoder> makePlatformDecoder() { return nullptr; }
#endif

}  // namespace tembrel
