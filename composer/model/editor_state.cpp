/*
 * Resolves the editor's selected ids against the project each time they are needed, so a selection
 * that points at something deleted still yields a pattern or track. The editor holds ids and no
 * pointers, which lets the project be replaced as a whole. After such a replacement
 * ensureSelection() writes the fallback into the editor state, while the lookups leave that state
 * as it is.
 */
#include "composer/model/editor_state.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tembrel {

EditorState startEditorState(const Project& demo) {
    EditorState e;
    // The index is capped at the last track: six tracks select index 3, two tracks index 1.
    if (!demo.tracks.empty()) e.selectedTrack = demo.tracks[std::min<std::size_t>(3, demo.tracks.size() - 1)].id;
    if (!demo.patterns.empty()) e.selectedPattern = demo.patterns.front().id;
    return e;
}

const Pattern& pattern(const Project& project, const EditorState& editor) {
    assert(!project.patterns.empty());
    const Pattern* p = project.findPattern(editor.selectedPattern);
    return p ? *p : project.patterns.front();
}

Pattern& pattern(Project& project, const EditorState& editor) {
    // Dropping const is allowed here because the project came in as non-const.
    return const_cast<Pattern&>(pattern(std::as_const(project), editor));
}

const Track& track(const Project& project, const EditorState& editor) {
    assert(!project.tracks.empty());
    const Track* t = project.findTrack(editor.selectedTrack);
    return t ? *t : project.tracks.front();
}

Track& track(Project& project, const EditorState& editor) {
    return const_cast<Track&>(track(std::as_const(project), editor));
}

std::vector<Note>& notesFor(const Project& project, Pattern& pattern, std::string_view trackId) {
    if (auto* list = pattern.find(trackId)) return *list;
    auto order = [&](std::string_view id) -> std::size_t {
        for (std::size_t i = 0; i < project.tracks.size(); ++i)
            if (project.tracks[i].id == id) return i;
        // An id the project lacks ranks after every track, so its list goes to the end of the
        // pattern.
        return project.tracks.size();
    };
    const std::size_t rank = order(trackId);
    auto pos = std::find_if(pattern.notes.begin(), pattern.notes.end(),
                            [&](const NoteList& l) { return order(l.trackId) > rank; });
    return pattern.notes.insert(pos, NoteList{std::string(trackId), {}})->notes;
}

bool audible(const Project& project, const Track& track) {
    if (track.mute) return false;
    const bool anySolo = std::any_of(project.tracks.begin(), project.tracks.end(), [](const Track& t) { return t.solo; });
    return !anySolo || track.solo;
}

void ensureSelection(const Project& project, EditorState& editor) {
    if (!project.findPattern(editor.selectedPattern) && !project.patterns.empty())
        editor.selectedPattern = project.patterns.front().id;
    if (!project.findTrack(editor.selectedTrack) && !project.tracks.empty())
        editor.selectedTrack = project.tracks.front().id;
    editor.focusedNote.reset();
}

}  // namespace tembrel
