#pragma once
// Step timing. A step is a sixteenth note; swing lengthens even steps and
// shortens odd ones by the same fraction, so a pair keeps two straight steps.

#include "composer/model/project.h"

namespace tembrel::music {

// Seconds of one step, counted from the start of its pattern.
double stepDuration(int step, const Project& project);
// Sounding seconds of a note: its steps' durations summed, x 0.94.
double noteDuration(int step, int length, const Project& project);

bool anySolo(const Project& project);

}  // namespace tembrel::music
