#pragma once
// tembrel-cli render --stems: a project's stems written into a folder.

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "audio/encode/encode.h"
#include "music/export/plan.h"
#include "music/export/render.h"

namespace tembrel::cli {

struct StemsRequest {
    std::filesystem::path folder;
    std::optional<audio::EncodeFormat> codec;  // none: WAV
    std::string extension;                     // without the dot
    std::span<const std::string> inputs;       // never written over
};

// Renders the project's stems in one pass into the folder, one file per
// audible track and one for the reverb return (music::stemFileName). Every
// file is written beside its name first and all are renamed into place
// only once every stem is whole, one by one under the writers' lock of the
// set, so a failure before that (a bad folder, a full disk, a signal)
// replaces nothing and leaves nothing behind. `taken` holds the paths this
// run wrote. Returns the summary line; throws std::runtime_error with the
// message, in the current language.
std::string writeStems(const Project& project, const music::ExportPlan& plan, double duration,
                       const music::SampleLookup& samples, const StemsRequest& request,
                       const music::ExportProgress& progress, std::set<std::filesystem::path>& taken);

}  // namespace tembrel::cli
