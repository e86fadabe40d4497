#pragma once
// Reading a project file from bytes or from disk, up to the JSON value that
// validateProject takes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "composer/format/json.h"

namespace tembrel {

// Files above this size (85 MiB) are refused before they are read.
inline constexpr std::uintmax_t MAX_PROJECT_FILE_BYTES = 85ULL * 1024 * 1024;

// The file's bytes read as UTF-8 text (a leading byte-order mark skipped,
// malformed sequences as U+FFFD) and parsed. Throws UserError with the
// reader's own text when it is not JSON.
JsonDocument parseProjectText(std::string bytes);

// The bytes of a project file. Throws UserError "Proyek terlalu besar.
// Maksimal 85 MB." (translated) for a larger file, before reading it, and
// with the system's description when the file cannot be read.
std::string readProjectFile(const std::filesystem::path& path);

}  // namespace tembrel
