#pragma once
#include "composer/store/local_store.h"

namespace tembrel {

// The project file format without sample audio: writeProjectJson, and on
// reading what opening a file does (readProjectText).
ProjectCodec fileFormatCodec();

}  // namespace tembrel
