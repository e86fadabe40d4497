/*
 * Looks up note lists, tracks, patterns and samples by id with a linear search, and gives null
 * when nothing matches. The first match wins, so ids are expected to be unique. Results point into
 * the project's own vectors: adding or erasing elements there can invalidate them, so callers must
 * look up again after such a change.
 */
#include "composer/model/project.h"

#include <algorithm>

namespace tembrel {

std::vector<Note>* Pattern::find(std::string_view trackId) {
    for (auto& list : notes)
        if (list.trackId == trackId) return &list.notes;
    return nullptr;
}

const std::vector<Note>* Pattern::find(std::string_view trackId) const {
    for (const auto& list : notes)
        if (list.trackId == trackId) return &list.notes;
    return nullptr;
}

std::size_t Pattern::noteCount() const {
    std::size_t n = 0;
    // Summed anew on each call, as no count is stored.
    for (const auto& list : notes) n += list.notes.size();
    return n;
}

const Track* Project::findTrack(std::string_view id) const {
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == id; });
    return it == tracks.end() ? nullptr : &*it;
}

const Pattern* Project::findPattern(std::string_view id) const {
    auto it = std::find_if(patterns.begin(), patterns.end(), [&](const Pattern& p) { return p.id == id; });
    return it == patterns.end() ? nullptr : &*it;
}

Pattern* Project::findPattern(std::string_view id) {
    auto it = std::find_if(patterns.begin(), patterns.end(), [&](const Pattern& p) { return p.id == id; });
    return it == patterns.end() ? nullptr : &*it;
}

const SampleInfo* Project::findSample(std::string_view id) const {
    auto it = std::find_if(samples.begin(), samples.end(), [&](const SampleInfo& s) { return s.id == id; });
    return it == samples.end() ? nullptr : &*it;
}

}  // namespace tembrel
