#pragma once
// The composer's side of a live recording (TakePort): the one edit road for
// notes played in, so a take from play to stop is one undo step.

#include <cstdint>

#include "composer/ops/take_port.h"

namespace tembrel {

class Composer;

class ComposerTake final : public TakePort {
public:
    explicit ComposerTake(Composer& composer) : composer_(composer) {}

    // Rules of an overdub: a drum step that already has a note keeps it; a
    // melodic note on the step and pitch of one already there replaces that
    // one's velocity and length instead of doubling it.
    TakeResult addTakeNote(const TakeNote& note) override;
    void setTakeNoteLength(const std::string& patternId, const std::string& trackId, const std::string& noteId,
                           int length) override;
    void endTake() override { recorded_ = false; }

private:
    void remember();

    Composer& composer_;
    bool recorded_ = false;
    std::uint64_t mark_ = 0;  // the history's records() after our step
};

}  // namespace tembrel
