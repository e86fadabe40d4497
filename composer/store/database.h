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

#include <atomic>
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
// SQLite's own texts for these are replaced by the product's: another
// program holds the file (STORE_IN_USE), the disk is full (STORE_FULL), the
// file is damaged (STORE_DAMAGED). Messages of the other failures stay
// SQLite's.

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

// What a task sees of the store, on the worker and only during the task:
// reads on the one connection, answered at once. Each throws with the
// message a request would fail with.
class StoreAccess {
public:
    virtual ~StoreAccess() = default;
    virtual std::optional<Bytes> read(ObjectStore store, const std::string& key) = 0;
    virtual std::optional<std::string> readLegacy(const std::string& key) = 0;
    // The database file, for a copy of it byte for byte.
    virtual const std::filesystem::path& file() const = 0;
};

struct DatabaseOptions {
    // How long a request waits for another program's lock on the file
    // before it fails with STORE_IN_USE.
    int busyTimeoutMs = 5000;
};

class Database {
public:
    // Nothing is opened here: the file is opened by the first request. The
    // outcome of that opening holds for the object's life, good or bad,
    // except when another program held the file: then the next request
    // tries again.
    Database(std::filesystem::path folder, PostToUi post, DatabaseOptions options = {});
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
    // The same with a maker that may read the store first, in the same turn
    // of the worker: nothing else runs between its reads and the write.
    void write(ObjectStore store, std::function<KeyValues(StoreAccess&)> makePairs,
               std::function<void(WriteResult)> done);
    // UI thread. Runs work on the worker in request order, then done on the
    // UI thread. work must not touch UI-thread state; what it throws is
    // dropped, so it reports through what it captured.
    void task(std::function<void(StoreAccess&)> work, std::function<void()> done);
    // UI thread. Text of the legacy entry; nothing when the file has no
    // legacy table or no such key.
    void readLegacy(std::string key, std::function<void(TextReadResult)> done);

private:
    using Job = std::function<void()>;
    void enqueue(Job job);
    void run();
    class Access;
    // Worker thread: the open connection, or throws with
    // DATABASE_UNAVAILABLE (STORE_IN_USE while another program holds the
    // file). Opens on first use.
    sqlite3* database();
    void open();
    std::optional<Bytes> readValue(ObjectStore store, const std::string& key);
    std::optional<std::string> readLegacyValue(const std::string& key);
    static int busyWait(void* self, int attempt);

    const std::filesystem::path folder_;
    const std::filesystem::path file_;
    const PostToUi post_;
    const DatabaseOptions options_;

    // Worker-thread state.
    sqlite3* db_ = nullptr;
    bool openTried_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // Read by the busy wait without the mutex: once the owner stops, a lock
    // held elsewhere is waited for only briefly, so the program can end.
    std::atomic<bool> stoppingNow_ = false;
    std::thread worker_;
};

}  // namespace tembrel
