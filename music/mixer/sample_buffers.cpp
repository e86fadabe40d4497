#include "music/mixer/sample_buffers.h"

#include <map>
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

struct SampleBuffers::Cache {
    const SampleLibrary& library;
    std::function<const Project&()> currentProject;
    std::map<std::string, std::shared_ptr<const audio::AudioBuffer>, std::less<>> buffers;

    // On a miss only: a hit stays one map search, and a miss already pays
    // for a whole conversion.
    void prune() {
        const Project& project = currentProject();
        std::erase_if(buffers, [&](const auto& entry) {
            return !project.findSample(entry.first) || !library.buffer(entry.first);
        });
    }

    std::shared_ptr<const audio::AudioBuffer> find(std::string_view id) {
        if (auto it = buffers.find(id); it != buffers.end()) return it->second;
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
        prune();
        // Kept even when the current project does not name it (an export of
        // an older copy): the next miss drops it.
        buffers.emplace(std::string(id), buffer);
        return buffer;
    }
};

SampleBuffers::SampleBuffers(const SampleLibrary& library, std::function<const Project&()> currentProject)
    : cache_(std::make_shared<Cache>(Cache{library, std::move(currentProject), {}})) {
    if (!cache_->currentProject) throw std::invalid_argument("SampleBuffers needs the current project");
}

std::shared_ptr<const audio::AudioBuffer> SampleBuffers::operator()(std::string_view id) const {
    return cache_->find(id);
}

SampleLookup SampleBuffers::lookup() const {
    return [cache = cache_](std::string_view id) { return cache->find(id); };
}

std::size_t SampleBuffers::count() const { return cache_->buffers.size(); }

std::size_t SampleBuffers::bytes() const {
    std::size_t total = 0;
    for (const auto& [id, buffer] : cache_->buffers)
        total += static_cast<std::size_t>(buffer->numberOfChannels()) * buffer->length() * sizeof(float);
    return total;
}

SampleLookup sampleBufferLookup(const SampleLibrary& library, std::function<const Project&()> currentProject) {
    return SampleBuffers(library, std::move(currentProject)).lookup();
}

}  // namespace tembrel::music
