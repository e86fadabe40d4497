#pragma once
// The engine's buffers of a sample library's decoded audio, for playback,
// previews and export.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "music/voices/voices.h"
#include "composer/model/project.h"
#include "composer/samples/sample_library.h"

namespace tembrel::music {

// A sample's audio becomes an engine buffer on its first use and is kept by
// id after that (audio under an id never changes), so every voice of a
// sample shares one buffer. Only the current project's samples stay: every
// open gives samples fresh ids, so each miss first drops the buffers of ids
// the current project no longer names. A voice still playing a dropped
// buffer keeps it alive through its own reference; an undo back to an
// older project makes its buffers again from the library.
//
// library and whatever currentProject reads must outlive this object and
// every lookup taken from it. UI thread only: the cache is not locked.
class SampleBuffers {
public:
    SampleBuffers(const SampleLibrary& library, std::function<const Project&()> currentProject);

    // Null for an id the library does not hold, or holds with audio no
    // engine buffer can carry (no frames, more than 32 channels).
    std::shared_ptr<const audio::AudioBuffer> operator()(std::string_view id) const;
    // For voices and exports; copies share this cache.
    SampleLookup lookup() const;

    std::size_t count() const;
    // The float samples held by the cache (buffers a voice alone still
    // holds are not counted).
    std::size_t bytes() const;

private:
    struct Cache;
    std::shared_ptr<Cache> cache_;
};

// SampleBuffers(library, currentProject).lookup().
SampleLookup sampleBufferLookup(const SampleLibrary& library, std::function<const Project&()> currentProject);

}  // namespace tembrel::music
