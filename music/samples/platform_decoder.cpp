/*
 * Adapts the engine's audio decoder to the composer's AudioDecoder port. Decoding is asked for at
 * the composer's sample rate and within its sample limits, and the engine's size, duration and
 * availability errors leave as the composer's own types.
 */
#include "music/samples/platform_decoder.h"

#include "audio/decode/decode.h"

namespace tembrel {
namespace {

class PlatformDecoder : public AudioDecoder {
public:
    SharedBuffer decode(std::span<const std::uint8_t> bytes) override {
        // Stop decoding soon after a sample's limits: a hostile file costs
        // no more than one acceptable sample.
        audio::DecodeLimits limits;
        // The duration limit gets one second of slack; the byte limit below gets none.
        limits.maxSeconds = SAMPLE_LIMITS.duration + 1;
        limits.maxBytes = static_cast<std::size_t>(SAMPLE_LIMITS.decoded);
        audio::DecodedAudio decoded;
        try {
            decoded = audio::decodeAudio(bytes, static_cast<float>(SAMPLE_RATE), limits);
        } catch (const audio::DecodeLimitError& e) {
            if (e.limit() == audio::DecodeLimitError::Limit::SIZE) throw DecodedTooLarge(e.what());
            if (e.limit() == audio::DecodeLimitError::Limit::DURATION) throw DecodedTooLong(e.what());
            // A limit other than size or duration keeps its engine type.
            throw;
        } catch (const audio::DecoderUnavailable& e) {
            throw DecodingUnavailable(e.cause());
        }
        auto buffer = std::make_shared<SampleBuffer>();
        buffer->sampleRate = decoded.sampleRate;
        // Moved, so the decoded audio is not held twice.
        buffer->channels = std::move(decoded.channels);
        return buffer;
    }
};

}  // namespace

std::unique_ptr<AudioDecoder> makePlatformDecoder() { return std::make_unique<PlatformDecoder>(); }

}  // namespace tembrel
