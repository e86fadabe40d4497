#include "music/mixer/sample_buffers.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tembrel::music {

namespace {

std::shared_ptr<const audio::AudioBuffer> engineBuffer(const SampleBuffer& decoded) {
    auto buffer = std::make_shared<audio::AudioBuffer>(static_cast<int>(decoded.numberOfChannels()), decoded.frames(),
                                                       static_cast<float>(decoded.sampleRate));
    for (std::size_t ch = 0; ch < decoded.numberOfChannels(); ++ch)
        buffer->copyToChannel(decoded.channels[ch], static_cast<int>(ch));
    return buffer;
}

}  // namespace

SampleLookup sampleBufferLookup(const SampleLibrary& library) {
    using Cache = std::map<std::string, std::shared_ptr<const audio::AudioBuffer>, std::less<>>;
    auto cache = std::make_shared<Cache>();
    return [&library, cache](std::string_view id) -> std::shared_ptr<const audio::AudioBuffer> {
        if (auto it = cache->find(id); it != cache->end()) return it->second;
        const SharedBuffer decoded = library.buffer(id);
        if (!decoded) return nullptr;
        std::shared_ptr<const audio::AudioBuffer> buffer;
        try {
            buffer = engineBuffer(*decoded);
        } catch (const std::invalid_argument&) {
            // Outside what an engine buffer holds (no frames, more than 32
            // channels): it plays as a missing sample instead of throwing
            // out of a scheduler tick or an export.
            return nullptr;
        }
        cache->emplace(std::string(id), buffer);
        return buffer;
    };
}

}  // namespace tembrel::music
