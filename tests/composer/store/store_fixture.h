#pragma once
// The store's test fixture without a test framework, shared by the tests and
// the store benchmark: a UI thread made of a task queue, scratch folders,
// and projects small and at the model's limits.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "composer/model/project.h"
#include "composer/store/database.h"

namespace tembrel::testing {

// Stands in for the UI thread: the store posts completions here and the
// test runs them on its own thread.
class UiQueue {
public:
    PostToUi poster() {
        return [this](std::function<void()> task) {
            {
                std::lock_guard lock(mutex_);
                tasks_.push_back(std::move(task));
            }
            ready_.notify_all();
        };
    }

    // Runs posted tasks until done() holds. False when nothing arrives for
    // a long time (a lost completion), so a fault fails instead of hanging.
    bool runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); })) return false;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

// A fresh folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrel-store-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

namespace detail {

inline std::string noteId(int n) {
    // The shape of a uid: 18 characters, too long for the small-string buffer.
    std::string id = "x" + std::to_string(100000000 + n) + "lq3k9z2a";
    return id;
}

inline Track makeTrack(int index) {
    Track track;
    track.id = "t" + std::to_string(index) + "kq81mz0a7lq3k9z2a";
    track.type = "piano";
    track.name = "Studio piano";
    track.reverb = 0.22;
    return track;
}

}  // namespace detail

// A small valid project named name.
inline Project smallProject(const std::string& name) {
    Project p;
    p.name = name;
    p.tracks = {detail::makeTrack(0)};
    Pattern a;
    a.id = "pA";
    a.name = "Pattern A";
    a.notes = {NoteList{p.tracks[0].id, {}}};
    p.patterns = {a};
    p.song = {a.id};
    return p;
}

// A project at the model's limits: 16 tracks, 8 patterns of 2048 notes.
inline Project projectAtLimits(const std::string& name) {
    Project p;
    p.name = name;
    for (int t = 0; t < MAX_TRACKS; ++t) p.tracks.push_back(detail::makeTrack(t));
    int n = 0;
    for (int i = 0; i < MAX_PATTERNS; ++i) {
        Pattern pattern;
        pattern.id = "p" + std::to_string(i) + "kq81mz0a7lq3k9z2a";
        pattern.name = std::string("Pattern ") + char('A' + i);
        pattern.length = 64;
        for (const auto& track : p.tracks) {
            NoteList list{track.id, {}};
            for (int k = 0; k < MAX_NOTES_PER_PATTERN / MAX_TRACKS; ++k, ++n)
                list.notes.push_back(Note{detail::noteId(n), k % 60, 24 + (k * 7) % 73, 1 + k % 4, 0.05 + (k % 19) * 0.05});
            pattern.notes.push_back(std::move(list));
        }
        p.patterns.push_back(std::move(pattern));
        p.song.push_back(p.patterns.back().id);
    }
    return p;
}

}  // namespace tembrel::testing
