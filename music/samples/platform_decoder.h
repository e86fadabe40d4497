#pragma once
// The composer's decoder port served by the engine's FFmpeg decoder. The
// composer never links the engine: whoever builds a composer hands it this.

#include <memory>

#include "composer/samples/sample_library.h"

namespace tembrel {

std::unique_ptr<AudioDecoder> makePlatformDecoder();

}  // namespace tembrel
