#pragma once
// Reading a project file, from disk or from bytes, up to the validated
// project and the audio its samples carry: the one way a file is read,
// whether the composer opens it, the command-line tool checks it or a test
// or fuzzer feeds it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "composer/format/json.h"
#include "composer/i18n/message_keys.h"
#include "composer/model/project.h"

namespace tembrel {

// Files above this size (85 MiB) are refused before they are read.
inline constexpr std::uintmax_t MAX_PROJECT_FILE_BYTES = 85ULL * 1024 * 1024;

// A file above the limit; the composer shows its message on its own rather
// than after "could not open".
class ProjectFileTooLarge : public UserError {
public:
    ProjectFileTooLarge() : UserError(std::string(PROJECT_FILE_TOO_LARGE)) {}
};

// A read project file.
struct ProjectFileContents {
    Project project;
    // Each sample entry's id and its `data` (base64 audio), in file order;
    // nullopt where `data` is missing or not a string. Views into document.
    struct Sample {
        std::string id;
        std::optional<std::string_view> data;
    };
    std::vector<Sample> samples;
    std::shared_ptr<const JsonDocument> document;
};

// The file's bytes read as UTF-8 text (a leading byte-order mark skipped,
// malformed sequences as U+FFFD) and parsed. Throws UserError with the
// parser's own text when it is not JSON.
JsonDocument parseProjectText(std::string bytes);

// The bytes of a project file, parsed and validated. Throws
// ProjectFileTooLarge for a larger file before reading it, UserError with
// the system's description when it cannot be read, and the parser's or the
// validator's UserError.
ProjectFileContents readProjectFile(const std::filesystem::path& path);

// The same for bytes already in memory.
ProjectFileContents readProjectText(std::string bytes);

// The bytes of a regular file, or nullopt when it holds more than `limit`
// bytes (measured before it is read and again as it is read). Throws
// UserError with the system's description when it cannot be read; a
// folder, device or pipe is refused. The string has room for the JSON
// parser's padding, so parsing it copies nothing.
std::optional<std::string> readFileUpTo(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace tembrel
