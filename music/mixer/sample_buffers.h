#pragma once
// The engine's buffers of a sample library's decoded audio, for playback,
// previews and export.

#include "music/voices/voices.h"
#include "composer/samples/sample_library.h"

namespace tembrel::music {

// A lookup over library: a sample's audio becomes an engine buffer on its
// first use and is kept by id after that (audio under an id never changes),
// so every voice of a sample shares one buffer. Null for an id the library
// does not hold, or holds with audio no engine buffer can carry (no
// frames, more than 32 channels). library must outlive the lookup
// and its copies. UI thread only: the cache is not locked.
SampleLookup sampleBufferLookup(const SampleLibrary& library);

}  // namespace tembrel::music
