/*
 * Turns a project's tempo and swing into seconds per step and per note, and tells whether a track
 * is soloed.
 */
#include "music/mixer/timing.h"

#include <algorithm>

namespace tembrel::music {

double stepDuration(int step, const Project& project) {
    const double base = 60.0 / project.bpm / 4.0;
    // At 120 bpm and swing 0.2 the base is 0.125 s: even steps last 0.15 s, odd ones 0.1 s.
    return step % 2 == 0 ? base * (1 + project.swing) : base * (1 - project.swing);
}

double noteDuration(int step, int length, const Project& project) {
    double total = 0;
    for (int k = 0; k < length; ++k) total += stepDuration(step + k, project);
    return total * 0.94;
}

bool anySolo(const Project& project) {
    return std::any_of(project.tracks.begin(), project.tracks.end(), [](const Track& t) { return t.solo; });
}

}  // namespace tembrel::music
