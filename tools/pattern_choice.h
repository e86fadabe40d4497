#pragma once
// --pattern ID_OR_INDEX, as render and midi read it.

#include <cstdlib>
#include <optional>
#include <string>

#include "composer/model/project.h"

namespace tembrel::cli {

// The id of the pattern `choice` names in `project`: an id, or a position
// counted from 1. Nothing when it names neither.
inline std::optional<std::string> choosePattern(const Project& project, const std::string& choice) {
    if (project.findPattern(choice)) return choice;
    char* end = nullptr;
    const long n = std::strtol(choice.c_str(), &end, 10);
    if (end == choice.c_str() || *end || n < 1 || n > static_cast<long>(project.patterns.size())) return std::nullopt;
    return project.patterns[static_cast<std::size_t>(n - 1)].id;
}

// What to say when choosePattern finds nothing.
inline std::string noSuchPattern(const Project& project, const std::string& choice) {
    return "no pattern " + choice + " (ids or positions 1 to " + std::to_string(project.patterns.size()) + ")";
}

}  // namespace tembrel::cli
