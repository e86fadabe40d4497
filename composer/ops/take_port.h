#pragma once
// What a live recording needs of the composer: notes landing one by one in
// the pattern that plays, the whole take one undo step. The composer's side
// is ComposerTake; the music floor's recorder calls it. UI thread only.

#include <string>

namespace tembrel {

struct TakeNote {
    std::string patternId, trackId;
    int step = 0, pitch = 60, length = 1;
    double velocity = 0.7;
};

enum class TakeLanding {
    Added,         // a new note; its id comes with it
    Updated,       // the melodic note already on that step and pitch took the take's velocity and length
    Kept,          // a drum step that already sounds: nothing changed
    Refused,       // its pattern or track went, or it lies outside the model: nothing changed
    LimitReached,  // past the note limits: dropped, the note-limit toast shown, the take over
};

struct TakeResult {
    TakeLanding landing = TakeLanding::Refused;
    std::string noteId;  // Added and Updated
};

class TakePort {
public:
    virtual ~TakePort() = default;
    // Lands one note, leaving the selection alone. The take's first change
    // records the undo step (and the first after another edit recorded one
    // meanwhile); every landing reports the change.
    virtual TakeResult addTakeNote(const TakeNote& note) = 0;
    // A landed note's length once its key let go, cut at the pattern's end.
    // Nothing happens when the note went meanwhile.
    virtual void setTakeNoteLength(const std::string& patternId, const std::string& trackId,
                                   const std::string& noteId, int length) = 0;
    // The take is over: the next note begins another undo step.
    virtual void endTake() = 0;
};

}  // namespace tembrel
