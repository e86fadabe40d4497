#pragma once
// Factories of tracks, notes and whole projects. Each draws fresh ids.

#include <string_view>

#include "composer/model/project.h"

namespace tembrel {

// A track of that instrument (a preset type or a sample id of the project),
// with the instrument's untranslated name and its start mixer values.
Track makeTrack(const Project& project, std::string_view type);

// Unchecked: callers validate step, pitch and length against the pattern.
Note makeNote(int step, int pitch, int length = 1, double velocity = 0.7);

// The demo "Midnight sketches" (patterns A and B, song A A B A), or with
// demo false the blank project: same six tracks, one empty pattern A, named
// "Untitled session" in the current language.
Project makeProject(bool demo = true);

}  // namespace tembrel
