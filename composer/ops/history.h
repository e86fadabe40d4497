#pragma once
// Undo and redo. A step is the whole project record without audio: the
// sample audio stays in the library under each id, so any restored step
// still finds it.

#include <cstdint>
#include <deque>
#include <memory>

#include "composer/model/project.h"

namespace tembrel {

// One recorded project. Immutable and exact: restoring gives back the same
// record, note ids included.
class Snapshot {
public:
    static Snapshot of(const Project& project) { return Snapshot(std::make_shared<const Project>(project)); }
    static Snapshot of(Project&& project) { return Snapshot(std::make_shared<const Project>(std::move(project))); }
    Project restore() const { return *project_; }
    const Project& project() const { return *project_; }

private:
    explicit Snapshot(std::shared_ptr<const Project> p) : project_(std::move(p)) {}
    std::shared_ptr<const Project> project_;
};

class UndoHistory {
public:
    static constexpr std::size_t DEPTH = 60;

    // A new step: drops the oldest beyond DEPTH and forgets every redo.
    void record(const Project& current);
    // Moves one step back (or forward): current goes onto the other stack and
    // the step comes back. False, with nothing changed, when there is none.
    bool undo(Project& current) { return move(undo_, redo_, current); }
    bool redo(Project& current) { return move(redo_, undo_, current); }

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    std::size_t undoDepth() const { return undo_.size(); }
    std::size_t redoDepth() const { return redo_.size(); }
    // Steps recorded so far, ever: an edit that records between two others
    // shows here even when the stack is full.
    std::uint64_t records() const { return records_; }

private:
    static bool move(std::deque<Snapshot>& from, std::deque<Snapshot>& to, Project& current);
    std::deque<Snapshot> undo_, redo_;  // newest last
    std::uint64_t records_ = 0;
};

}  // namespace tembrel
