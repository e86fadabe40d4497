#pragma once
// A Standard MIDI File made into a project. Each MIDI track (format 1) or
// channel (format 0) with notes becomes a track: channel 10 a drum track per
// General MIDI sound it uses, other channels the preset nearest their
// program. Notes land on the nearest step (of a swung grid when every note
// sits on one), pitches move by octaves into the model's range, the music is
// cut into bars of 16 steps from its start, identical stretches of bars
// become one pattern and the song plays them in order. Tempo is the file's
// first. What does not fit the model is left out and said.
//
// Pure functions of the bytes; safe on any thread. The result has passed
// validateProject.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composer/model/project.h"

namespace tembrel::midi {

// Larger files are refused before they are read. The largest song the model
// holds takes well under a megabyte of MIDI.
inline constexpr std::uintmax_t MAX_MIDI_FILE_BYTES = 16ULL * 1024 * 1024;

struct MidiImport {
    Project project;
    // What did not come over as the file has it, in the current language,
    // one notice a sentence or more: the tempo, the metre, damage, and in
    // one last notice everything the model's limits left out.
    std::vector<std::string> notices;
};

// Throws UserError with a translated message when the bytes are no Standard
// MIDI File, cannot be used, or hold no notes. name names the project when
// the file does not.
MidiImport importMidi(std::span<const std::uint8_t> bytes, std::string_view name);

// The file at path, named after its file name when it names no song itself.
// Throws UserError for a file above MAX_MIDI_FILE_BYTES (before reading it)
// and with the system's words when it cannot be read.
MidiImport readMidiFile(const std::filesystem::path& path);

// Whether a chosen file is a MIDI file by its name (.mid, .midi, .kar, .rmi,
// any case) or its media type.
bool isMidiFile(std::string_view name, std::string_view mime);

}  // namespace tembrel::midi
