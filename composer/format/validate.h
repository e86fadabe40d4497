#pragma once
// The one gate every project from outside the running composer passes: a
// file being opened, the autosave being restored, an agent's edited copy.

#include <vector>

#include "composer/format/json.h"
#include "composer/model/project.h"

namespace tembrel {

inline constexpr long long MAX_SAMPLE_BYTES = 20LL * 1024 * 1024;
inline constexpr long long MAX_TOTAL_SAMPLE_BYTES = 60LL * 1024 * 1024;

// A fresh project made from a parsed JSON value, limits checked and
// repairable values repaired. Throws UserError with the translated message
// of the first failing check. Every note gets a new id.
Project validateProject(const JsonValue& raw);

// The samples' metadata (never their audio); called by validateProject.
std::vector<SampleInfo> validateSamples(const JsonValue& raw);

}  // namespace tembrel
