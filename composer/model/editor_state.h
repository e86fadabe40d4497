#pragma once
// The editor state beside the project: neither saved nor undone. The
// selection lookups read the project through it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/model/project.h"

namespace tembrel {

enum class EditTab { Piano, Mixer };
enum class PlayMode { Pattern, Song };

// "piano"/"mixer" and "pattern"/"song", as the agent tools report them.
constexpr std::string_view editTabName(EditTab tab) { return tab == EditTab::Piano ? "piano" : "mixer"; }
constexpr std::string_view playModeName(PlayMode mode) { return mode == PlayMode::Pattern ? "pattern" : "song"; }

struct EditorState {
    std::string selectedTrack;
    std::string selectedPattern;
    EditTab editTab = EditTab::Piano;
    int octave = 3;          // piano roll shows pitches (octave + 1) * 12 to that + 24
    int noteLength = 2;      // steps of new melodic notes: 1, 2, 4, 8 or 16
    double noteVelocity = 0.7;  // 0.4, 0.7 or 1
    std::optional<std::string> focusedNote;
    PlayMode mode = PlayMode::Pattern;
    bool loop = true;
    bool metronome = false;
};

// The start state for a freshly made demo: its fourth track (Studio piano)
// and its first pattern selected, everything else at its start value.
EditorState startEditorState(const Project& demo);

// The selected pattern, else the first. The project must hold a pattern, as
// every valid project does.
Pattern& pattern(Project& project, const EditorState& editor);
const Pattern& pattern(const Project& project, const EditorState& editor);

// The selected track, else the first. The project must hold a track.
Track& track(Project& project, const EditorState& editor);
const Track& track(const Project& project, const EditorState& editor);

// The track's list in the pattern. A missing list is put in place, empty,
// at the track's position in track order. Inserting may move the pattern's
// other lists, so references to them do not survive this call.
std::vector<Note>& notesFor(const Project& project, Pattern& pattern, std::string_view trackId);

// Not muted, and either nothing is soloed or this track is.
bool audible(const Project& project, const Track& track);

// Falls back to the first pattern and track where the selection no longer
// exists, and always drops the focused note. Leaves the octave alone.
void ensureSelection(const Project& project, EditorState& editor);

}  // namespace tembrel
