/*
 * Moves saved project states between the undo and redo stacks, newest at the back.
 */
#include "composer/ops/history.h"

namespace tembrel {

void UndoHistory::record(const Project& current) {
    ++records_;
    undo_.push_back(Snapshot::of(current));
    while (undo_.size() > DEPTH) undo_.pop_front();
    redo_.clear();
}

bool UndoHistory::move(std::deque<Snapshot>& from, std::deque<Snapshot>& to, Project& current) {
    if (from.empty()) return false;
    // Must come before the restore, which overwrites the moved-from current.
    to.push_back(Snapshot::of(std::move(current)));
    current = from.back().restore();
    from.pop_back();
    return true;
}

}  // namespace tembrel
