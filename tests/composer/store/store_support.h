#pragma once
// Test doubles for the store: the fixture of store_fixture.h, a recorder of
// status lines and toasts, and SQL on the store's file from outside.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// The stored project's bytes, or nothing when absent or unreadable.
inline std::optional<std::string> storedRecord(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM state WHERE key = 'morvelle.project.v1'", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
            value = std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// Puts bytes in place of the stored project, as a damaged disk or another
// program's version would leave them.
inline void putRecord(const std::filesystem::path& file, const std::string& bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO state VALUES ('morvelle.project.v1', ?1)", -1, &put, nullptr);
    sqlite3_bind_blob(put, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
    sqlite3_finalize(put);
    sqlite3_close(db);
}

inline std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zeroes one page of the chain of overflow pages that holds the stored
// project past its first page: the chain breaks, and SQLite can read the
// record no more. The record must span at least three overflow pages.
inline void zeroOverflowPage(const std::filesystem::path& file) {
    std::string bytes = fileContents(file);
    const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    std::size_t found = 0;
    for (std::size_t page = 1; (page + 1) * pageSize <= bytes.size(); ++page) {
        const std::string_view body(bytes.data() + page * pageSize, pageSize);
        const bool nextIsSet = body[0] || body[1] || body[2] || body[3];
        // An overflow page holds record text from its fifth byte on.
        if (nextIsSet && body.substr(4).find_first_of('\0') == std::string_view::npos && ++found == 2) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page * pageSize), pageSize, '\0');
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            return;
        }
    }
    FAIL() << "no overflow chain of three pages in " << file;
}

// Another program's exclusive lock on the store's file, until released.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.string().c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldLock() { release(); }
    void release() {
        if (!db_) return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

// The recovery copies in a data folder, oldest first.
inline std::vector<std::filesystem::path> recoveryCopies(const std::filesystem::path& dataFolder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataFolder / "recovered", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The codec the composer stores projects with.
inline ProjectCodec projectCodec() { return fileFormatCodec(); }

// A sample preparer that accepts every project.
inline PrepareSamples acceptSamples() {
    return [](Project&, std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
}

// One store with its UI queue and notices, for tests that need one.
struct StoreRig {
    explicit StoreRig(const std::filesystem::path& folder, LocalStoreOptions options = {})
        : store(folder, ui.poster(), notices.hooks(), projectCodec(), options) {}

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
