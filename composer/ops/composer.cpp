/*
 * Holds one project with the editor state beside it and carries out the edits on them. An undoable
 * edit calls remember() first, which records the project, then alters project_, then calls
 * changed(), which updates the playback graph and restarts the autosave timer. Swaps of the whole
 * project go through replaceProject(). Questions to the user are answered later through callbacks,
 * so those that act on a track or pattern carry its id and look it up again. changes_ and
 * storedMark_ together tell whether the latest change has reached the store.
 */
#include "composer/ops/composer.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cmath>
#include <utility>

#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/model/instruments.h"
#include "composer/ops/js_number.h"
#include "composer/util/utf16.h"
#include "composer/files/project_files.h"

namespace tembrel {

Composer::Composer(ComposerServices services)
    : services_(services),
      project_(makeProject(true)),
      importer_(std::make_unique<SampleImporter>(*this)),
      files_(std::make_unique<ProjectFiles>(*this)) {
    editor_ = startEditorState(project_);
}

void Composer::importAudioFiles(std::vector<ChosenFile> files, ImportOptions options) {
    thread_.check("Composer::importAudioFiles");
    importer_->importAudioFiles(std::move(files), options);
}

bool Composer::importBusy() const {
    thread_.check("Composer::importBusy");
    return importer_->busy();
}

void Composer::saveProjectFile(std::function<void()> done) {
    thread_.check("Composer::saveProjectFile");
    files_->saveProjectFile(std::move(done));
}

void Composer::openProjectFile(const ChosenFile& file, std::function<void()> done) {
    thread_.check("Composer::openProjectFile");
    files_->openProjectFile(file, std::move(done));
}

Composer::~Composer() {
    // Both timer callbacks capture this, so a timer left running would call into a destroyed
    // object. Zero stands for no timer.
    if (autosaveTimer_) services_.timers->clear(autosaveTimer_);
    if (restoreRetry_) services_.timers->clear(restoreRetry_);
    if (services_.view) services_.view->composerGone();
}

bool Composer::isPlaying() const {
    thread_.check("Composer::isPlaying");
    return services_.playback && services_.playback->isPlaying();
}

void Composer::stopPlayback() {
    thread_.check("Composer::stopPlayback");
    if (services_.playback) services_.playback->stopPlayback();
}

void Composer::preview(const Track& track, int pitch) {
    // Stays silent while playback runs, so entering notes does not sound over the music. Without a
    // playback service this does nothing.
    if (services_.playback && !services_.playback->isPlaying())
        services_.playback->previewInstrument(track.type, pitch, &track);
}

// ---- the road -------------------------------------------------------------

void Composer::remember() {
    thread_.check("Composer::remember");
    // A change follows; a note gesture edits in place before its changed().
    ++changes_;
    // Must run before the edit: the history takes the project as it stands now, and that state is
    // what an undo brings back.
    history_.record(project_);
    updateHistory();
}

void Composer::changed(bool render) {
    thread_.check("Composer::changed");
    ++changes_;
    if (render) view().render(View::All);
    if (services_.playback) services_.playback->updateGraph();
    // Each change restarts the countdown, so a run of quick edits leads to one save,
    // AUTOSAVE_DELAY_MS after the last.
    if (autosaveTimer_) services_.timers->clear(autosaveTimer_);
    view().setSaveStatus(tr(STATUS_SAVING));
    autosaveTimer_ = services_.timers->setTimeout(AUTOSAVE_DELAY_MS, [this] {
        // Zeroed before saving, since the id belongs to a timer that has already fired and must
        // not be cleared later.
        autosaveTimer_ = 0;
        saveLocal();
    });
}

void Composer::updateHistory() {
    thread_.check("Composer::updateHistory");
    view().updateHistory(history_.canUndo(), history_.canRedo());
}

void Composer::setRestoring(bool restoring) {
    thread_.check("Composer::setRestoring");
    restoring_ = restoring;
}

bool Composer::pristine() const {
    thread_.check("Composer::pristine");
    // generation_ counts project replacements and never goes back, so the answer stays false after
    // a load even if that load is undone.
    return generation_ == 0 && !history_.canUndo() && !history_.canRedo() && !importer_->busy();
}

void Composer::retryRestoreLater(double ms, std::function<void()> retry) {
    thread_.check("Composer::retryRestoreLater");
    if (restoreRetry_) services_.timers->clear(restoreRetry_);
    restoreRetry_ = services_.timers->setTimeout(ms, [this, retry = std::move(retry)] {
        restoreRetry_ = 0;
        retry();
    });
}

void Composer::saveLocal(std::function<void()> done) {
    thread_.check("Composer::saveLocal");
    // The current project is still the demo the restore is about to replace.
    if (restoring_) {
        if (done) done();
        return;
    }
    if (services_.store) {
        // mark freezes the change count of the state being saved. If change 6 arrives while change
        // 5 is being stored, the answer raises the stored mark to 5 and unsavedChanges() stays
        // true. The lambda holds a copy of storedMark_ and not this, so it reads no member of the
        // composer when the answer comes.
        services_.store->saveLocal(project_, [stored = storedMark_, mark = changes_, done = std::move(done)](bool ok) {
            // max keeps a late answer for an older save from lowering the mark.
            if (ok) *stored = std::max(*stored, mark);
            if (done) done();
        });
    } else if (done) {
        done();
    }
}

bool Composer::unsavedChanges() const {
    thread_.check("Composer::unsavedChanges");
    return *storedMark_ < changes_;
}

void Composer::markStored(std::uint64_t mark) { *storedMark_ = std::max(*storedMark_, mark); }

void Composer::languageChanged() {
    thread_.check("Composer::languageChanged");
    view().render(View::All);
    saveLocal();
}

// Swaps the project without touching history, selection or view; those are the caller's part. A
// note gesture refers to the old project by id, so it is dropped.
void Composer::replaceProject(Project project) {
    project_ = std::move(project);
    ++generation_;
    gesture_.reset();
}

void Composer::restoreHistory(bool back) {
    thread_.check("Composer::restoreHistory");
    if (back ? !history_.canUndo() : !history_.canRedo()) return;
    stopPlayback();
    // current goes in as the present state and comes out as the restored one, which then becomes
    // the project.
    Project current = std::move(project_);
    if (back)
        history_.undo(current);
    else
        history_.redo(current);
    replaceProject(std::move(current));
    ensureSelection(project_, editor_);
    changed();
    updateHistory();
    toast(tr(back ? "Perubahan diurungkan" : "Perubahan diulang"));
}

void Composer::loadProject(Project project) {
    thread_.check("Composer::loadProject");
    // The old project is recorded first, so one undo brings it back. The new one must hold at
    // least one pattern and one track, as front() is called on both without a test.
    remember();
    stopPlayback();
    replaceProject(std::move(project));
    editor_.selectedPattern = project_.patterns.front().id;
    // Selects the first track that is not a drum, or the very first if all are drums: the blank
    // project skips kick, snare and hat and opens on the piano.
    const Track* chosen = &project_.tracks.front();
    for (const auto& t : project_.tracks) {
        if (!instrument(project_, t.type).drum) {
            chosen = &t;
            break;
        }
    }
    editor_.selectedTrack = chosen->id;
    editor_.octave = chosen->type == "bass" ? 2 : 3;
    view().showField(Field::Octave);
    editor_.focusedNote.reset();
    changed();
}

// Unlike loadProject(), this records no undo step, draws nothing and starts no autosave. The
// generation still rises, so pristine() is false from then on.
void Composer::adoptProject(Project project) {
    thread_.check("Composer::adoptProject");
    replaceProject(std::move(project));
    ensureSelection(project_, editor_);
}

void Composer::applyAgentEdit(Project project, const std::string& patternId, const std::string& trackId) {
    thread_.check("Composer::applyAgentEdit");
    remember();
    stopPlayback();
    replaceProject(std::move(project));
    editor_.selectedPattern = patternId;
    editor_.selectedTrack = trackId;
    ensureSelection(project_, editor_);
    changed();
}

// ---- project-wide ---------------------------------------------------------

void Composer::changeTempo(double value) {
    thread_.check("Composer::changeTempo");
    // NaN must go before the cast, as converting it to int is undefined. Zero also means the
    // default here, while 10 is raised to 40.
    if (std::isnan(value) || value == 0) value = 100;
    const int bpm = static_cast<int>(std::floor(std::clamp(value, 40.0, 240.0) + 0.5));
    // An unchanged tempo makes no undo step, but the field is shown again because its text may
    // differ, as with 500 typed at a tempo of 240.
    if (bpm == project_.bpm) {
        view().showField(Field::Tempo);
        return;
    }
    remember();
    project_.bpm = bpm;
    changed(false);
    view().showField(Field::Tempo);
    view().render(View::SongLine);
}

void Composer::changeTempoText(std::string_view text) {
    thread_.check("Composer::changeTempoText");
    changeTempo(parseJsNumber(text));
}

// The percent setters call changed() without remember(), so their values are saved but add no undo
// step. Here 12 becomes 0.12, and values past the range are held at its ends.
void Composer::setSwing(int percent) {
    thread_.check("Composer::setSwing");
    project_.swing = std::clamp(percent, 0, 60) / 100.0;
    changed(false);
}

void Composer::setMaster(int percent) {
    thread_.check("Composer::setMaster");
    project_.master = std::clamp(percent, 0, 100) / 100.0;
    changed(false);
}

void Composer::setTrackValue(const std::string& trackId, double Track::*field, double value) {
    Track* t = findTrack(trackId);
    if (!t) return;
    t->*field = value;
    changed(false);
}

void Composer::setTrackVolume(const std::string& trackId, int percent) {
    thread_.check("Composer::setTrackVolume");
    setTrackValue(trackId, &Track::volume, std::clamp(percent, 0, 100) / 100.0);
}

void Composer::setTrackPan(const std::string& trackId, int percent) {
    thread_.check("Composer::setTrackPan");
    setTrackValue(trackId, &Track::pan, std::clamp(percent, -100, 100) / 100.0);
}

void Composer::setTrackReverb(const std::string& trackId, int percent) {
    thread_.check("Composer::setTrackReverb");
    setTrackValue(trackId, &Track::reverb, std::clamp(percent, 0, 100) / 100.0);
}

void Composer::renameProject(std::string_view text) {
    thread_.check("Composer::renameProject");
    remember();
    // White space is trimmed first so that it does not use up the 70 UTF-16 units. Text of nothing
    // but white space ends as the untitled name.
    std::string name = cutUtf16(trimJsWhiteSpace(text), 70, SplitPair::Drop);
    project_.name = name.empty() ? tr("Untitled session") : std::move(name);
    view().showField(Field::ProjectName);
    changed(false);
}

void Composer::newProject() {
    thread_.check("Composer::newProject");
    view().confirmAction(
        tr("Buat proyek baru?"),
        tr("Mulai dari enam track kosong. Kamu dapat mengunduh proyek saat ini dengan tombol Simpan."), [this] {
            loadProject(makeProject(false));
            toast(tr("Proyek baru siap diisi"));
        });
}

void Composer::loadDemo() {
    thread_.check("Composer::loadDemo");
    view().confirmAction(
        tr("Muat demo Midnight sketches?"),
        tr("Proyek saat ini akan diganti dengan demo. Kamu bisa mengembalikannya dengan Ctrl+Z."), [this] {
            loadProject(makeProject(true));
            toast(tr("Demo dimuat. Tekan Putar untuk mendengar."));
        });
}

// ---- tracks ---------------------------------------------------------------

Track* Composer::findTrack(const std::string& id) {
    auto it = std::find_if(project_.tracks.begin(), project_.tracks.end(), [&](const Track& t) { return t.id == id; });
    return it == project_.tracks.end() ? nullptr : &*it;
}

// Needed ahead of instrument(), which turns an unknown type into the piano without saying so.
static bool knownInstrument(const Project& project, std::string_view type) {
    return findPreset(type) != nullptr || project.findSample(type) != nullptr;
}

void Composer::addTrack(const std::string& type) {
    thread_.check("Composer::addTrack");
    if (static_cast<int>(project_.tracks.size()) >= MAX_TRACKS) {
        toast(tr("Maksimal 16 track per proyek."));
        return;
    }
    if (!knownInstrument(project_, type)) return;
    remember();
    Track track = makeTrack(project_, type);
    // Every pattern gets a list for the new track at the end, matching the place the track takes
    // in tracks, so both orders stay the same.
    for (auto& p : project_.patterns) p.notes.push_back(NoteList{track.id, {}});
    editor_.selectedTrack = track.id;
    editor_.octave = type == "bass" ? 2 : 3;
    view().showField(Field::Octave);
    const std::string name = trackName(track);
    project_.tracks.push_back(std::move(track));
    changed();
    toast(tr("{name} ditambahkan", {{"name", name}}));
}

void Composer::chooseTrack(const std::string& id) {
    thread_.check("Composer::chooseTrack");
    const Track* t = findTrack(id);
    if (!t) return;
    editor_.selectedTrack = id;
    editor_.focusedNote.reset();
    // Bass goes to octave 2. Any other track leaves 2 for 3 but keeps 4 or 5, so a range the user
    // chose survives.
    if (t->type == "bass")
        editor_.octave = 2;
    else if (editor_.octave == 2)
        editor_.octave = 3;
    view().showField(Field::Octave);
    view().render(View::Sequence);
    view().render(View::Editor);
}

void Composer::toggleMute(const std::string& trackId) {
    thread_.check("Composer::toggleMute");
    if (!findTrack(trackId)) return;
    remember();
    Track* t = findTrack(trackId);
    t->mute = !t->mute;
    changed();
}

void Composer::toggleSolo(const std::string& trackId) {
    thread_.check("Composer::toggleSolo");
    if (!findTrack(trackId)) return;
    remember();
    Track* t = findTrack(trackId);
    t->solo = !t->solo;
    changed();
}

void Composer::clearTrack() {
    thread_.check("Composer::clearTrack");
    remember();
    const std::string trackId = track(project_, editor_).id;
    notesFor(project_, pattern(project_, editor_), trackId).clear();
    changed();
    toast(tr("Nada track dikosongkan"));
}

void Composer::deleteTrack() {
    thread_.check("Composer::deleteTrack");
    if (project_.tracks.size() <= 1) return;
    const Track& target = track(project_, editor_);
    // The id is copied for the callback, as the reference may dangle by the time the user answers.
    const std::string targetId = target.id;
    view().confirmAction(tr("Hapus {name}?", {{"name", trackName(target)}}),
                         tr("Track dan nadanya akan dihapus dari semua pattern."), [this, targetId] {
                             // The answer may come after an undo: act on the track only if it is still there.
                             if (!findTrack(targetId) || project_.tracks.size() <= 1) return;
                             remember();
                             stopPlayback();
                             std::erase_if(project_.tracks, [&](const Track& t) { return t.id == targetId; });
                             // The lists go with the track, or the patterns would break the rule
                             // of exactly one list per track.
                             for (auto& p : project_.patterns)
                                 std::erase_if(p.notes, [&](const NoteList& l) { return l.trackId == targetId; });
                             editor_.selectedTrack = project_.tracks.front().id;
                             changed();
                         });
}

void Composer::changeTrackSource(const std::string& type) {
    thread_.check("Composer::changeTrackSource");
    if (!knownInstrument(project_, type)) return;
    remember();
    stopPlayback();
    Track& t = track(project_, editor_);
    t.type = type;
    // The track takes the name of its new source, replacing the one it had. Its notes and mixer
    // values stay.
    t.name = instrument(project_, type).name;
    changed();
}

// ---- patterns -------------------------------------------------------------

void Composer::choosePattern(const std::string& id) {
    thread_.check("Composer::choosePattern");
    if (!project_.findPattern(id)) return;
    // In song mode playback goes on, and only the editor moves to the other pattern.
    if (editor_.mode == PlayMode::Pattern) stopPlayback();
    editor_.selectedPattern = id;
    editor_.focusedNote.reset();
    view().render(View::All);
}

void Composer::addPattern(bool duplicate) {
    thread_.check("Composer::addPattern");
    if (static_cast<int>(project_.patterns.size()) >= MAX_PATTERNS) return;
    remember();
    const Pattern& source = pattern(project_, editor_);
    Pattern added;
    if (duplicate) {
        added = source;
        for (auto& list : added.notes)
            for (auto& n : list.notes) n.id = uid();
    } else {
        added.length = source.length;
        for (const auto& t : project_.tracks) added.notes.push_back(NoteList{t.id, {}});
    }
    added.id = uid();
    // The letter follows the count: with two patterns present the next is Pattern C, and the limit
    // of 8 keeps it within A to H.
    added.name = "Pattern " + std::string(1, static_cast<char>('A' + project_.patterns.size()));
    editor_.selectedPattern = added.id;
    project_.patterns.push_back(std::move(added));
    stopPlayback();
    changed();
    toast(tr(duplicate ? "Pattern diduplikasi" : "Pattern kosong ditambahkan"));
}

void Composer::changePatternLength(int length) {
    thread_.check("Composer::changePatternLength");
    if (length != 16 && length != 32 && length != 64) return;
    const Pattern& target = pattern(project_, editor_);
    if (length == target.length) return;
    // A note is cut when its end lies past the new length: step 14 with length 4 ends at 18, so
    // shortening to 16 asks first, while length 2 fits exactly.
    bool cuts = false;
    if (length < target.length)
        for (const auto& list : target.notes)
            for (const auto& n : list.notes) cuts = cuts || n.step + n.length > length;
    const std::string targetId = target.id;
    if (!cuts) {
        applyPatternLength(targetId, length);
        return;
    }
    // The project still has the old length here, so this puts the field back until the user
    // agrees.
    view().showField(Field::PatternLength);
    view().confirmAction(tr("Pendekkan pattern?"),
                         tr("Nada setelah batas baru akan dipotong. Kamu bisa mengurungkan perubahan dengan Ctrl+Z."),
                         [this, targetId, length] { applyPatternLength(targetId, length); });
}

void Composer::applyPatternLength(const std::string& patternId, int length) {
    if (!project_.findPattern(patternId)) return;
    remember();
    stopPlayback();
    editor_.selectedPattern = patternId;
    Pattern& p = *project_.findPattern(patternId);
    p.length = length;
    for (auto& list : p.notes) {
        // Notes that start at or past the end must go first, since length - n.step would be zero
        // or negative for them. With a new length of 16, a note at 14 of length 6 is shortened to
        // 2.
        std::erase_if(list.notes, [&](const Note& n) { return n.step >= length; });
        for (auto& n : list.notes) n.length = std::min(n.length, length - n.step);
    }
    changed();
}

void Composer::clearPattern() {
    thread_.check("Composer::clearPattern");
    const Pattern& target = pattern(project_, editor_);
    const std::string targetId = target.id;
    view().confirmAction(tr("Kosongkan {name}?", {{"name", target.name}}),
                         tr("Semua nada pada pattern ini akan dihapus. Track dan pattern lain tetap ada."),
                         [this, targetId] {
                             if (!project_.findPattern(targetId)) return;
                             remember();
                             stopPlayback();
                             editor_.selectedPattern = targetId;
                             for (auto& list : project_.findPattern(targetId)->notes) list.notes.clear();
                             changed();
                         });
}

// ---- notes ----------------------------------------------------------------

bool Composer::noteLimitReached(const Pattern& p, const std::vector<Note>& list) {
    // Both limits must leave room: a track's list stops at 512 notes and the whole pattern at
    // 2048, whichever is reached first.
    if (static_cast<int>(list.size()) < MAX_NOTES_PER_TRACK &&
        static_cast<int>(p.noteCount()) < MAX_NOTES_PER_PATTERN)
        return false;
    toast(tr("Batas nada tercapai. Gunakan pattern baru untuk melanjutkan."));
    return true;
}

void Composer::toggleStep(const std::string& trackId, int step) {
    thread_.check("Composer::toggleStep");
    const Track* t = findTrack(trackId);
    Pattern& p = pattern(project_, editor_);
    if (!t || step < 0 || step >= p.length) return;
    // A step counts as on with a note of any pitch there, and switching it off removes them all.
    const bool on = [&] {
        const auto* list = p.find(trackId);
        return list && std::any_of(list->begin(), list->end(), [&](const Note& n) { return n.step == step; });
    }();
    if (!on && noteLimitReached(p, notesFor(project_, p, trackId))) return;
    remember();
    auto& list = notesFor(project_, p, trackId);
    if (on) {
        std::erase_if(list, [&](const Note& n) { return n.step == step; });
    } else {
        const Instrument inst = instrument(project_, t->type);
        // Drums take one step; other notes stop at the pattern's end, so length 8 at step 28 of 32
        // becomes 4.
        const int length = inst.drum ? 1 : std::min(editor_.noteLength, p.length - step);
        list.push_back(makeNote(step, inst.pitch, length, editor_.noteVelocity));
        preview(*t, inst.pitch);
    }
    changed();
}

std::vector<Note>* Composer::selectedList() {
    Pattern& p = pattern(project_, editor_);
    return p.find(track(project_, editor_).id);
}

std::optional<std::string> Composer::addNote(int step, int row) {
    thread_.check("Composer::addNote");
    Pattern& p = pattern(project_, editor_);
    const Track& t = track(project_, editor_);
    if (step < 0 || step >= p.length || row < 0 || row > 24) return std::nullopt;
    if (noteLimitReached(p, notesFor(project_, p, t.id))) return std::nullopt;
    // An earlier gesture is closed first, so its changes are finished before this note's undo step
    // is recorded.
    endGesture();
    remember();
    // Row 0 is the top of the roll: octave 3 gives pitch 72 there and 48 at row 24.
    const int pitch = (editor_.octave + 1) * 12 + 24 - row;
    Note note = makeNote(step, pitch, std::min(editor_.noteLength, p.length - step), editor_.noteVelocity);
    const std::string id = note.id;
    notesFor(project_, p, t.id).push_back(note);
    editor_.focusedNote = id;
    preview(t, pitch);
    // The last two flags start as true: the undo step is already recorded, so dragging the new
    // note adds no second one, and releasing it calls changed() even without a drag.
    gesture_ = NoteGesture{id, p.id, t.id, note.step, note.pitch, note.length, false, true, true};
    return id;
}

void Composer::pressNote(const std::string& noteId, bool resize) {
    thread_.check("Composer::pressNote");
    auto* list = selectedList();
    if (!list) return;
    auto it = std::find_if(list->begin(), list->end(), [&](const Note& n) { return n.id == noteId; });
    if (it == list->end()) return;
    endGesture();
    editor_.focusedNote = noteId;
    const Note note = *it;
    const Track& t = track(project_, editor_);
    // No undo step yet: dragNote() records one when the note is first dragged, so a mere click
    // leaves the history alone. The start values are kept as the base for the drag.
    gesture_ = NoteGesture{noteId, pattern(project_, editor_).id, t.id, note.step, note.pitch, note.length, resize,
                           false, false};
    preview(t, note.pitch);
}

void Composer::dragNote(int columns, int rows) {
    thread_.check("Composer::dragNote");
    if (!gesture_) return;
    // Selecting another pattern or track during a drag ends it, since the note is looked up in the
    // selected list.
    if (gesture_->patternId != pattern(project_, editor_).id || gesture_->trackId != track(project_, editor_).id) {
        endGesture();
        return;
    }
    // A press without movement changes nothing, but once moved, a return to 0, 0 must still be
    // applied to put the note back.
    if (columns == 0 && rows == 0 && !gesture_->moved) return;
    auto* list = selectedList();
    auto it = list ? std::find_if(list->begin(), list->end(), [&](const Note& n) { return n.id == gesture_->noteId; })
                   : std::vector<Note>::iterator{};
    if (!list || it == list->end()) {
        endGesture();
        return;
    }
    // One undo step covers the whole drag, and it is taken before the first edit.
    if (!gesture_->recorded) {
        remember();
        gesture_->recorded = true;
    }
    const std::size_t index = static_cast<std::size_t>(it - list->begin());
    Note& note = (*selectedList())[index];
    const int length = pattern(project_, editor_).length;
    if (gesture_->resize) {
        // Distances count from the press and not from the last call, so they do not add up. A note
        // at step 28 of 32 can grow to 4 at most.
        note.length = std::clamp(gesture_->length + columns, 1, length - note.step);
    } else {
        const int low = (editor_.octave + 1) * 12;
        // The whole note stays inside: length 4 in 32 steps starts at 28 at the latest. Rows count
        // downward, so a positive one lowers the pitch, within the two octaves on show.
        note.step = std::clamp(gesture_->step + columns, 0, length - gesture_->length);
        note.pitch = std::clamp(gesture_->pitch - rows, low, low + 24);
    }
    gesture_->moved = true;
    view().render(View::FocusedNote);
}

void Composer::releaseNote() {
    thread_.check("Composer::releaseNote");
    endGesture();
}

void Composer::endGesture() {
    if (!gesture_) return;
    // Read before the reset destroys the gesture. The reset in turn comes before changed(), so
    // redrawing meets no half-finished drag.
    const bool moved = gesture_->moved;
    gesture_.reset();
    if (moved)
        changed();
    else
        view().render(View::PianoRoll);
}

bool Composer::removeNote(const std::string& noteId) {
    thread_.check("Composer::removeNote");
    auto* list = selectedList();
    if (!list || std::none_of(list->begin(), list->end(), [&](const Note& n) { return n.id == noteId; })) return false;
    remember();
    std::erase_if(*selectedList(), [&](const Note& n) { return n.id == noteId; });
    editor_.focusedNote.reset();
    changed();
    return true;
}

// Gives an index and not a pointer, so that callers fetch the list anew after remember().
std::optional<std::size_t> Composer::focusedNoteIndex() {
    if (!editor_.focusedNote) return std::nullopt;
    auto* list = selectedList();
    if (!list) return std::nullopt;
    auto it = std::find_if(list->begin(), list->end(), [&](const Note& n) { return n.id == *editor_.focusedNote; });
    if (it == list->end()) return std::nullopt;
    return static_cast<std::size_t>(it - list->begin());
}

bool Composer::previewNoteKey(char32_t key) {
    thread_.check("Composer::previewNoteKey");
    static constexpr std::u32string_view KEYS = U"awsedftgyhujk";
    if (key >= U'A' && key <= U'Z') key = key - U'A' + U'a';
    const auto index = KEYS.find(key);
    if (index == std::u32string_view::npos) return false;
    const Track* track = findTrack(editor_.selectedTrack);
    if (!track || !services_.playback) return true;
    const Instrument inst = instrument(project_, track->type);
    // The first key is the C in the middle of the visible range: octave 3 starts at 60, and the
    // thirteenth key reaches 72. Drums sound at their own pitch on every key.
    const int pitch = inst.drum ? inst.pitch : (editor_.octave + 2) * 12 + static_cast<int>(index);
    services_.playback->previewInstrument(track->type, pitch, track);
    return true;
}

bool Composer::arrowKey(ArrowKey key, bool shift) {
    thread_.check("Composer::arrowKey");
    const auto index = focusedNoteIndex();
    if (!index) return false;
    remember();
    Note& note = (*selectedList())[*index];
    const int length = pattern(project_, editor_).length;
    switch (key) {
        case ArrowKey::Left:
        case ArrowKey::Right: {
            const int delta = key == ArrowKey::Left ? -1 : 1;
            if (shift)
                note.length = std::clamp(note.length + delta, 1, length - note.step);
            else
                note.step = std::clamp(note.step + delta, 0, length - note.length);
            break;
        }
        // Arrow keys may take a note out of the visible octaves, unlike a drag, and stop only at
        // the model's limits of 24 and 96.
        case ArrowKey::Up: note.pitch = std::min(note.pitch + 1, MAX_PITCH); break;
        case ArrowKey::Down: note.pitch = std::max(note.pitch - 1, MIN_PITCH); break;
    }
    changed();
    return true;
}

void Composer::setVelocity(double velocity) {
    thread_.check("Composer::setVelocity");
    if (velocity != 0.4 && velocity != 0.7 && velocity != 1) return;
    editor_.noteVelocity = velocity;
    const auto index = focusedNoteIndex();
    if (!index) return;
    remember();
    (*selectedList())[*index].velocity = velocity;
    changed();
}

void Composer::setOctave(int octave) {
    thread_.check("Composer::setOctave");
    if (octave < 2 || octave > 5) return;
    editor_.octave = octave;
    editor_.focusedNote.reset();
    view().render(View::PianoRoll);
}

void Composer::setNoteLength(int steps) {
    thread_.check("Composer::setNoteLength");
    if (steps == 1 || steps == 2 || steps == 4 || steps == 8 || steps == 16) editor_.noteLength = steps;
}

// ---- song -----------------------------------------------------------------

void Composer::addClip() {
    thread_.check("Composer::addClip");
    if (static_cast<int>(project_.song.size()) >= MAX_SONG) return;
    remember();
    project_.song.push_back(pattern(project_, editor_).id);
    changed(false);
    view().render(View::Song);
}

void Composer::chooseClip(int index) {
    thread_.check("Composer::chooseClip");
    if (index < 0 || index >= static_cast<int>(project_.song.size())) return;
    stopPlayback();
    // Choosing a clip moves the editor to its pattern and tells playback the clip's index; the
    // project and its history are untouched.
    editor_.selectedPattern = project_.song[static_cast<std::size_t>(index)];
    if (services_.playback) services_.playback->setSongClip(index);
    view().render(View::All);
    toast(tr("Bagian {number} dipilih", {{"number", index + 1}}));
}

bool Composer::removeSongClip(int index) {
    thread_.check("Composer::removeSongClip");
    // A song keeps at least one clip. This test comes first, so even an index out of range gets
    // the message when one is left.
    if (project_.song.size() == 1) {
        toast(tr("Sisakan minimal satu bagian lagu."));
        return false;
    }
    if (index < 0 || index >= static_cast<int>(project_.song.size())) return false;
    remember();
    stopPlayback();
    project_.song.erase(project_.song.begin() + index);
    changed();
    return true;
}

}  // namespace tembrel
