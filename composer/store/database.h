#pragma once
// The device store: one SQLite file in the application's data folder with
// the key/value tables "assets" (sample audio by sample id) and "state" (the
// autosaved project), plus a "legacy" table that an earlier version may have
// left and that is only ever read.
//
// Threads: every SQLite call runs on one worker thread over one connection,
// so requests run, and writes commit, in the order they were made. Requests
// are made on the UI thread; each completion callback is handed to the
// PostToUi given at construction and so runs on the UI thread, in request
// order.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "composer/i18n/message_keys.h"

struct sqlite3;

namespace tembrel {

using Bytes = std::vector<std::uint8_t>;

// Runs a task on the UI thread later. Must be callable from any thread.
using PostToUi = std::function<void(std::function<void()>)>;

inline constexpr std::string_view DATABASE_NAME = "morvelle.audio.v2";
inline constexpr int DATABASE_VERSION = 1;

// Message of every request once the database cannot be opened.
inline constexpr std::string_view DATABASE_UNAVAILABLE = STORE_UNAVAILABLE;
// Message of a write that ended without committing and without an error.
inline constexpr std::string_view WRITE_ABORTED = "Penyimpanan dibatalkan";

enum class ObjectStore { Assets, State };

struct ReadResult {
    std::optional<Bytes> value;  // empty when the key is absent
    std::optional<std::string> error;
};

struct TextReadResult {
    std::optional<std::string> value;
    std::optional<std::string> error;
};

struct WriteResult {
    std::optional<std::string> error;  // empty when the transaction committed
};

using KeyValues = std::vector<std::pair<std::string, Bytes>>;

class Database {
public:
    // Nothing is opened here: the file is opened by the first request, and
    // the outcome of that opening, good or bad, holds for the object's life.
    Database(std::filesystem::path folder, PostToUi post);
    // Runs every request already made, then closes the connection.
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static std::filesystem::path fileIn(const std::filesystem::path& folder);
    const std::filesystem::path& file() const { return file_; }

    // UI thread. One read-only statement.
    void read(ObjectStore store, std::string key, std::function<void(ReadResult)> done);
    // UI thread. One transaction that puts every pair in list order,
    // replacing existing values; commits whole or not at all.
    void write(ObjectStore store, KeyValues pairs, std::function<void(WriteResult)> done);
    // The same with pairs made on the worker when the write's turn comes,
    // so heavy encoding stays off the UI thread. makePairs and what it holds
    // are destroyed on the worker; if it throws, the write fails with the
    // exception's text.
    void write(ObjectStore store, std::function<KeyValues()> makePairs, std::function<void(WriteResult)> done);
    // UI thread. Text of the legacy entry; nothing when the file has no
    // legacy table or no such key.
    void readLegacy(std::string key, std::function<void(TextReadResult)> done);

private:
    using Job = std::function<void()>;
    void enqueue(Job job);
    void run();
    // Worker thread: the open connection, or throws with
    // DATABASE_UNAVAILABLE. Opens on first use.
    sqlite3* database();
    void open();

    const std::filesystem::path folder_;
    const std::filesystem::path file_;
    const PostToUi post_;

    // Worker-thread state.
    sqlite3* db_ = nullptr;
    bool openTried_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tembrel
