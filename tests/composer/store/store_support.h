#pragma once
// Test doubles for the store: the fixture of store_fixture.h, a recorder of
// status lines and toasts, and SQL on the store's file from outside.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "composer/model/project.h"
#include "composer/store/local_store.h"
#include "composer/store/project_codec.h"
#include "tests/composer/store/store_fixture.h"

namespace tembrel::testing {

struct Notices {
    std::vector<std::string> statuses;
    std::vector<std::string> toasts;

    StoreNotices hooks() {
        return {[this](const std::string& s) { statuses.push_back(s); },
                [this](const std::string& t) { toasts.push_back(t); }};
    }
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
