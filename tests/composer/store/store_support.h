#pragma once
// Test doubles for the store: a UI thread made of a task queue the test
// drains, a recorder of status lines and toasts, and scratch folders.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "composer/model/project.h"
#include "composer/store/local_store.h"
#include "composer/store/project_codec.h"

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

struct Notices {
    std::vector<std::string> statuses;
    std::vector<std::string> toasts;

    StoreNotices hooks() {
        return {[this](const std::string& s) { statuses.push_back(s); },
                [this](const std::string& t) { toasts.push_back(t); }};
    }
};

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

// Runs SQL on the store's file through a connection of its own, as another
// program (or an earlier version) would.
inline void sqlOn(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The value of one SQL query's first column of its first row, as text.
inline std::string sqlValue(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value = "<none>";
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            value = text ? std::string(text, sqlite3_column_bytes(stmt, 0)) : "<null>";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// The codec the composer stores projects with.
inline ProjectCodec projectCodec() { return fileFormatCodec(); }

// A small valid project named name.
Project smallProject(const std::string& name);
// A project at the model's limits: 16 tracks, 8 patterns of 2048 notes.
Project projectAtLimits(const std::string& name);

// A sample preparer that accepts every project.
inline PrepareSamples acceptSamples() {
    return [](Project&, std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
}

// One store with its UI queue and notices, for tests that need one.
struct StoreRig {
    explicit StoreRig(const std::filesystem::path& folder)
        : store(folder, ui.poster(), notices.hooks(), projectCodec()) {}

    void save(const Project& project) {
        bool ended = false;
        store.saveLocal(project, [&] { ended = true; });
        ASSERT_TRUE(ui.runUntil([&] { return ended; }));
    }

    RestoreResult restore(PrepareSamples prepare = acceptSamples()) {
        std::optional<RestoreResult> result;
        store.restoreSavedProject(std::move(prepare), [&](RestoreResult r) { result = std::move(r); });
        EXPECT_TRUE(ui.runUntil([&] { return result.has_value(); }));
        // Status and toast follow the result within the same task.
        return result.value_or(RestoreResult{});
    }

    UiQueue ui;  // outlives the store, whose worker posts into it
    Notices notices;
    LocalStore store;
};

}  // namespace tembrel::testing
