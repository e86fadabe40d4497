#pragma once
// The composer: the one current project, the editor state beside it, the
// undo history and the autosave wait, and every operation that changes them.
//
// Every change takes one road: its guard (a limit, a confirmation, or
// nothing to do), remember() for undo, the change, changed(). A refused
// operation changes nothing and records nothing. Lives on the UI thread:
// every operation checks that it is called from the thread that made the
// composer (the accessors stay plain reads).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread_check.h"
#include "composer/model/editor_state.h"
#include "composer/model/project.h"
#include "composer/ops/history.h"
#include "composer/ops/playback_port.h"
#include "composer/ops/composer_ports.h"
#include "composer/samples/sample_library.h"
#include "composer/util/timers.h"
#include "composer/samples/import.h"

namespace tembrel {

// What the composer reaches outside itself. view and timers are required;
// the others may be null: no playback (nothing plays), no store (nothing is
// autosaved; imports and sample preparation fail), no saver (saving a file
// fails), no decoder (every decode fails). async null runs work inline.
struct ComposerServices {
    ComposerView* view = nullptr;
    Timers* timers = nullptr;
    PlaybackPort* playback = nullptr;
    DeviceStore* store = nullptr;
    AsyncRunner* async = nullptr;
    AudioDecoder* decoder = nullptr;
    FileSaver* saver = nullptr;
};

class ProjectFiles;

enum class ArrowKey { Left, Right, Up, Down };

class Composer {
public:
    static constexpr double AUTOSAVE_DELAY_MS = 450;

    // Starts with the demo project, its Studio piano and pattern A selected.
    explicit Composer(ComposerServices services);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    const Project& project() const { return project_; }
    const EditorState& editor() const { return editor_; }
    // Playback mode, loop and metronome belong to the transport's controls.
    EditorState& editor() { return editor_; }
    const UndoHistory& history() const { return history_; }
    SampleLibrary& library() { return library_; }
    const SampleLibrary& library() const { return library_; }
    const ComposerServices& services() const { return services_; }
    // Changes whenever the project record is replaced (undo, redo, load,
    // open, an agent's edit), not when it is edited in place.
    std::uint64_t projectGeneration() const { return generation_; }
    bool isPlaying() const;

    // The road.
    void remember();
    void changed(bool render = true);
    void updateHistory();
    void stopPlayback();

    // Undo (back) or redo.
    void restoreHistory(bool back = true);
    // Replaces the project as one undo step, selecting its first pattern and
    // its first melodic track (else its first track).
    void loadProject(Project project);
    // Makes a project current without an undo step (the restore at start-up).
    void adoptProject(Project project);
    // An agent's validated edit: one undo step, selecting what it changed.
    void applyAgentEdit(Project project, const std::string& patternId, const std::string& trackId);
    // The autosave at once (page hidden, language changed), beside any
    // pending wait; done runs when the write has ended. While the restore
    // runs nothing is saved and done runs at once.
    void saveLocal(std::function<void()> done = {});
    // The project holds changes that are stored nowhere: made since the
    // last autosave that was written and since the last project file the
    // person saved. The project the run started with (the demo, or the
    // one restored) counts as stored.
    bool unsavedChanges() const;
    // The restore at start-up is under way: nothing is autosaved, and the
    // agent tools refuse, until it ends.
    void setRestoring(bool restoring);
    bool restoring() const { return restoring_; }
    // Nothing has changed since start-up: no edit, no project replaced, no
    // import under way. A restore that comes late may still take its place.
    bool pristine() const;
    // One delayed try of the restore; the composer drops it when it goes.
    void retryRestoreLater(double ms, std::function<void()> retry);
    // The interface language changed: redraw and save, recording nothing.
    void languageChanged();

    // Project-wide.
    void changeTempo(double value);
    // The tempo field's text, read as JavaScript's Number() reads it.
    void changeTempoText(std::string_view text);
    // Sliders and faders: the press (or a non-repeated arrow, Home or End key)
    // records once; each movement then sets its value without recording.
    void beginSliderEdit() { remember(); }
    void setSwing(int percent);         // 0..60
    void setMaster(int percent);        // 0..100
    void setTrackVolume(const std::string& trackId, int percent);  // 0..100
    void setTrackPan(const std::string& trackId, int percent);     // -100..100
    void setTrackReverb(const std::string& trackId, int percent);  // 0..100
    void renameProject(std::string_view text);
    void newProject();
    void loadDemo();

    // Tracks.
    void addTrack(const std::string& type);
    void chooseTrack(const std::string& id);
    void toggleMute(const std::string& trackId);
    void toggleSolo(const std::string& trackId);
    void clearTrack();
    void deleteTrack();
    void changeTrackSource(const std::string& type);

    // Patterns.
    void choosePattern(const std::string& id);
    void addPattern(bool duplicate = false);
    void changePatternLength(int length);
    void clearPattern();

    // Notes, always in the selected pattern.
    void toggleStep(const std::string& trackId, int step);
    // A press on an empty place of the piano roll: row 0 is the top row of
    // the visible window. The press goes on as a drag of the new note until
    // releaseNote(). Returns the new note's id.
    std::optional<std::string> addNote(int step, int row);
    // A press on a note of the selected track (on its end handle: resize).
    void pressNote(const std::string& noteId, bool resize);
    // The pointer's distance from the press, in whole columns and rows.
    void dragNote(int columns, int rows);
    void releaseNote();
    bool removeNote(const std::string& noteId);
    // Moves or resizes the focused note when it is one of the selected
    // track's notes in the selected pattern; false (nothing recorded) else.
    bool arrowKey(ArrowKey key, bool shift);
    // The computer keyboard as a one-octave piano: a w s e d f t g y h u j k
    // (either case) preview the selected track's instrument, a drum at its
    // own pitch, any other at (octave + 2) x 12 + the key's index, during
    // playback too. False, doing nothing, for any other key.
    bool previewNoteKey(char32_t key);
    void setVelocity(double velocity);
    void setOctave(int octave);
    void setNoteLength(int steps);

    // Song.
    void addClip();
    void chooseClip(int index);
    bool removeSongClip(int index);

    // Samples and project files.
    void importAudioFiles(std::vector<ChosenFile> files, ImportOptions options);
    bool importBusy() const;
    void saveProjectFile(std::function<void()> done = {});
    void openProjectFile(const ChosenFile& file, std::function<void()> done = {});

private:
    friend class SampleImporter;
    friend class ProjectFiles;
    friend class ComposerTake;

    struct NoteGesture {
        std::string noteId, patternId, trackId;
        int step = 0, pitch = 0, length = 1;
        bool resize = false;
        bool recorded = false;
        bool moved = false;
    };

    ComposerView& view() { return *services_.view; }
    // What the project is at now, in changes made this run; a write of the
    // project taken at `mark` that has ended well stores it.
    std::uint64_t changeMark() const { return changes_; }
    void markStored(std::uint64_t mark);
    void toast(const std::string& text) { view().toast(text); }
    void replaceProject(Project project);
    Track* findTrack(const std::string& id);
    std::vector<Note>* selectedList();
    // Where the focused note sits in the selected list, if it is there.
    std::optional<std::size_t> focusedNoteIndex();
    bool noteLimitReached(const Pattern& pattern, const std::vector<Note>& list);
    void preview(const Track& track, int pitch);
    void setTrackValue(const std::string& trackId, double Track::*field, double value);
    void applyPatternLength(const std::string& patternId, int length);
    void endGesture();

    ThreadOwner thread_;
    ComposerServices services_;
    Project project_;
    EditorState editor_;
    UndoHistory history_;
    SampleLibrary library_;
    Timers::Id autosaveTimer_ = 0;
    Timers::Id restoreRetry_ = 0;
    bool restoring_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t changes_ = 0;
    // The latest change mark a write has stored; shared with the writes
    // still under way, which may end after the composer has gone.
    std::shared_ptr<std::uint64_t> storedMark_ = std::make_shared<std::uint64_t>(0);
    std::optional<NoteGesture> gesture_;
    std::unique_ptr<SampleImporter> importer_;
    std::unique_ptr<ProjectFiles> files_;
};

}  // namespace tembrel
