#pragma once
// The one gate every project from outside the running composer passes: a
// file being opened, the autosave being restored, an agent's edited copy.

#include <array>
#include <string_view>
#include <vector>

#include "composer/format/json.h"
#include "composer/model/project.h"

namespace tembrel {

inline constexpr long long MAX_SAMPLE_BYTES = 20LL * 1024 * 1024;
inline constexpr long long MAX_TOTAL_SAMPLE_BYTES = 60LL * 1024 * 1024;

// The root members validateProject reads, the only ones it looks up. A
// file's other members are dropped, so the reader does not index them
// (readProjectText).
inline constexpr std::array<std::string_view, 10> PROJECT_MEMBERS = {
    "app", "version", "samples", "name", "bpm", "swing", "master", "tracks", "patterns", "song",
};

// A root member's name, refused when compiled unless it is one of
// PROJECT_MEMBERS: one read elsewhere without being listed would always be
// missing from a file.
consteval std::string_view projectMember(std::string_view name) {
    for (std::string_view m : PROJECT_MEMBERS)
        if (m == name) return name;
    throw "not one of PROJECT_MEMBERS";
}

// A fresh project made from a parsed JSON value, limits checked and
// repairable values repaired. Throws UserError with the translated message
// of the first failing check. Every note gets a new id.
Project validateProject(const JsonValue& raw);

// The samples' metadata (never their audio); called by validateProject.
std::vector<SampleInfo> validateSamples(const JsonValue& raw);

}  // namespace tembrel
