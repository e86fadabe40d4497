#pragma once
// A project as a Standard MIDI File (format 1), for editing elsewhere: the
// notes of an export plan at the times the transport plays them, swing
// included, one MIDI track per project track. Pure function of the data.

#include <cstdint>
#include <vector>

#include "music/export/plan.h"
#include "composer/model/project.h"

namespace tembrel::music {

inline constexpr int MIDI_TICKS_PER_QUARTER = 96;  // a straight step is 24
inline constexpr int MIDI_DRUM_CHANNEL = 9;        // General MIDI's channel 10

// Track 0 holds the song's name, tempo and 4/4 metre, and a marker with the
// pattern's name where each section of the plan starts; then one track per
// project track, in order, with its name. Drums (presets and drum samples)
// play on channel 10 at the General MIDI key of their sound; melodic tracks
// take channels 1-9 and 11-16 in track order, each with a program change to
// the nearest General MIDI program. Muted and unsoloed tracks are written
// too: the file is for editing, not for listening.
// A note lasts its full steps (without playback's short gap), cut at the end
// of its pattern as playback cuts it and where the track strikes the same
// key again. Velocity 0..1 becomes 1..127. Every track ends at the end of
// the plan.
std::vector<std::uint8_t> midiFile(const Project& project, const ExportPlan& plan);

}  // namespace tembrel::music
