#pragma once
#include "composer/store/local_store.h"

namespace tembrel {

// The project file format without sample audio: writeProjectJson, and on
// reading parseJson (malformed UTF-8 becomes U+FFFD) then validateProject.
ProjectCodec fileFormatCodec();

}  // namespace tembrel
