#pragma once
// What an export renders and for how long. Pure functions of the project
// data, shared by the export dialog's estimate, the export itself and the
// command-line render.

#include <string>
#include <string_view>
#include <vector>

#include "composer/model/project.h"

namespace tembrel::music {

inline constexpr int EXPORT_RATE = 44100;
inline constexpr double EXPORT_LIMIT_SECONDS = 600;
inline constexpr double EXPORT_TAIL_SECONDS = 2.5;

enum class ExportSource { Pattern, Song };

struct ExportPlan {
    // Points into the project the plan was made from; valid while it lives.
    std::vector<const Pattern*> list;
    // Length at the project's tempo without swing (swing keeps every pair
    // of steps, and every pattern has an even number of steps).
    double seconds = 0;
};

// The export dialog's reading of its repeat field: a number as a text field
// reads it; empty, zero or not a number counts as 1; then held to 1..16
// and rounded to the nearest whole number, halves up.
int readRepeats(std::string_view text);

// selectedPattern is used for the source Pattern.
ExportPlan exportPlan(const Project& project, ExportSource source, std::string_view selectedPattern, int repeats);

// Seconds to render. With the tail, sample voices are measured to their
// end and 2.5 s are added for reverb and synthesised releases.
double exportDuration(const ExportPlan& plan, const Project& project, bool includeTail);

// Frames of a render of that duration at 44,100 Hz.
long long exportFrames(double duration);

// "{seconds} detik · sekitar {size} MB", with the limit text appended past
// 600 s, in the current language.
std::string exportEstimateText(double duration);
bool exportWithinLimit(double duration);

}  // namespace tembrel::music
