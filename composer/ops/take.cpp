/*
 * Lands live-played notes in the project and groups them into one undo step. Both edits check
 * their target first, call remember() before touching a note and changed() after it. remember()
 * compares the history's record count with mark_ to tell whether the take's step is still the
 * newest.
 */
#include "composer/ops/take.h"

#include <algorithm>

#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "composer/ops/composer.h"

namespace tembrel {

void ComposerTake::remember() {
    // Another edit recorded since our step: what lands now is a step of its
    // own, so undoing that edit does not take these notes with it.
    if (recorded_ && composer_.history().records() == mark_) return;
    // With mark_ at 8, an edit from elsewhere makes the count 9, and the next landing records step
    // 10.
    composer_.remember();
    recorded_ = true;
    mark_ = composer_.history().records();
}

TakeResult ComposerTake::addTakeNote(const TakeNote& note) {
    composer_.thread_.check("ComposerTake::addTakeNote");
    Project& project = composer_.project_;
    Pattern* p = project.findPattern(note.patternId);
    const Track* t = composer_.findTrack(note.trackId);
    // The velocity range is negated so that NaN is refused too.
    if (!p || !t || note.step < 0 || note.step >= p->length || note.pitch < MIN_PITCH || note.pitch > MAX_PITCH ||
        !(note.velocity >= 0.05 && note.velocity <= 1))
        return {};
    const bool drum = instrument(project, t->type).drum;
    // The step is below the pattern length here, so the upper bound is at least 1. At step 14 of
    // 16, a length of 5 becomes 2.
    const int length = drum ? 1 : std::clamp(note.length, 1, p->length - note.step);
    std::vector<Note>& list = notesFor(project, *p, note.trackId);
    auto same = std::find_if(list.begin(), list.end(), [&](const Note& n) {
        return n.step == note.step && (drum || n.pitch == note.pitch);
    });
    if (same != list.end()) {
        if (drum) return {TakeLanding::Kept, same->id};
        // Kept as an index because the list is fetched again after remember(); no iterator is
        // carried across that call.
        const auto index = same - list.begin();
        remember();
        Note& n = notesFor(project, *p, note.trackId)[static_cast<std::size_t>(index)];
        n.velocity = note.velocity;
        n.length = length;
        composer_.changed();
        return {TakeLanding::Updated, n.id};
    }
    // Checked before remember(), so a dropped note leaves no undo step. Replacing a note above
    // adds none and skips the limit.
    if (composer_.noteLimitReached(*p, list)) {
        endTake();
        return {TakeLanding::LimitReached, {}};
    }
    remember();
    Note added = makeNote(note.step, note.pitch, length, note.velocity);
    std::string id = added.id;
    notesFor(project, *p, note.trackId).push_back(std::move(added));
    composer_.changed();
    return {TakeLanding::Added, std::move(id)};
}

void ComposerTake::setTakeNoteLength(const std::string& patternId, const std::string& trackId,
                                     const std::string& noteId, int length) {
    composer_.thread_.check("ComposerTake::setTakeNoteLength");
    Pattern* p = composer_.project_.findPattern(patternId);
    std::vector<Note>* list = p ? p->find(trackId) : nullptr;
    if (!list) return;
    auto it = std::find_if(list->begin(), list->end(), [&](const Note& n) { return n.id == noteId; });
    if (it == list->end()) return;
    const int cut = std::clamp(length, 1, p->length - it->step);
    // An unchanged length must not record an undo step.
    if (cut == it->length) return;
    const auto index = static_cast<std::size_t>(it - list->begin());
    remember();
    (*composer_.project_.findPattern(patternId)->find(trackId))[index].length = cut;
    composer_.changed();
}

}  // namespace tembrel
