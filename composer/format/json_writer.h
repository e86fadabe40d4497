#pragma once
// Writes the project file format: compact UTF-8 JSON, members in model
// order, characters outside ASCII as themselves, numbers as JavaScript
// writes them (shortest round trip, integers without a fraction).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "composer/format/json.h"
#include "composer/model/project.h"

namespace tembrel {

// Appends `text` (valid UTF-8) as a JSON string, escaped as JSON.stringify
// escapes: quote, backslash and control characters only.
void appendJsonString(std::string& out, std::string_view text);
// Appends a finite number as JSON.stringify writes it ("null" otherwise).
void appendJsonNumber(std::string& out, double value);
// Appends a parsed value as given: every member, duplicates included, so a
// reader of the text sees what the parsed value held.
void appendJsonValue(std::string& out, const JsonValue& value);

// The encoded audio of a sample, or nothing when it is not available. The
// bytes must stay valid until writeProjectJson returns.
using SampleAudio = std::function<std::optional<std::span<const std::uint8_t>>(const SampleInfo&)>;

// The project as JSON without sample audio: the autosave's form.
std::string writeProjectJson(const Project& project);

// The project file: each sample gets `data`, its audio in base64. Throws
// UserError "Sampel hilang: {name}" (translated) for a sample whose audio
// `audio` cannot give.
std::string writeProjectJson(const Project& project, const SampleAudio& audio);

}  // namespace tembrel
