#include "composer/store/database.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace tembrel {
namespace {

// An SQLite failure on the worker: the product's message for the failures
// a person can act on, else SQLite's own description.
struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string errorText(sqlite3* db) {
    if (db) {
        switch (sqlite3_errcode(db) & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED: return std::string(STORE_IN_USE);
            case SQLITE_FULL: return std::string(STORE_FULL);
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB: return std::string(STORE_DAMAGED);
            default: break;
        }
    }
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return text && *text ? std::string(text) : std::string(WRITE_ABORTED);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SqlError(errorText(db));
}

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw SqlError(errorText(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindText(int index, std::string_view text) {
        check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    }
    void bindBlob(int index, const Bytes& bytes) {
        // An empty vector may have no storage; SQLite wants a pointer for a
        // zero-length blob rather than NULL.
        static const std::uint8_t none = 0;
        check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &none : bytes.data(), bytes.size(), SQLITE_STATIC));
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqlError(errorText(db_));
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    sqlite3_stmt* get() { return stmt_; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw SqlError(errorText(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string_view tableOf(ObjectStore store) {
    return store == ObjectStore::Assets ? "assets" : "state";
}

}  // namespace

class Database::Access final : public StoreAccess {
public:
    explicit Access(Database& db) : db_(db) {}
    std::optional<Bytes> read(ObjectStore store, const std::string& key) override { return db_.readValue(store, key); }
    std::optional<std::string> readLegacy(const std::string& key) override { return db_.readLegacyValue(key); }
    const std::filesystem::path& file() const override { return db_.file_; }

private:
    Database& db_;
};

Database::Database(std::filesystem::path folder, PostToUi post, DatabaseOptions options)
    : folder_(std::move(folder)), file_(fileIn(folder_)), post_(std::move(post)), options_(options) {
    worker_ = std::thread([this] { run(); });
}

Database::~Database() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stoppingNow_ = true;
    wake_.notify_one();
    worker_.join();
    sqlite3_close_v2(db_);
}

std::filesystem::path Database::fileIn(const std::filesystem::path& folder) {
    return folder / std::string(DATABASE_NAME);
}

void Database::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Database::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Requests made before shutdown still run: a last autosave made
            // while the window closes must reach the disk.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

sqlite3* Database::database() {
    if (!openTried_) {
        openTried_ = true;
        try {
            open();
        } catch (const std::exception& e) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            // Another program's lock ends; a file that cannot be a store
            // stays so for the run.
            if (std::string_view(e.what()) == STORE_IN_USE) {
                openTried_ = false;
                throw;
            }
        }
    }
    if (!db_) throw SqlError(std::string(DATABASE_UNAVAILABLE));
    return db_;
}

// SQLite's busy handler: waits in short naps until the timeout, or only a
// moment once the owner is going, so a lock held elsewhere cannot keep a
// closing program alive for long.
int Database::busyWait(void* self, int attempt) {
    auto* db = static_cast<Database*>(self);
    constexpr int NAP_MS = 10;
    const int limitMs = db->stoppingNow_ ? std::min(db->options_.busyTimeoutMs, 500) : db->options_.busyTimeoutMs;
    if (attempt * NAP_MS >= limitMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(NAP_MS));
    return 1;
}

void Database::open() {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);  // a failure shows in the open below
    const int rc = sqlite3_open_v2(file_.string().c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw SqlError(errorText(db_));
    sqlite3_extended_result_codes(db_, 1);
    // Another program may hold the file for a moment.
    sqlite3_busy_handler(db_, &Database::busyWait, this);
    // The rollback journal: a kill or power cut in the middle of a
    // transaction rolls back to the previous commit at the next opening,
    // and it commits a 20 MB blob about twice as fast as WAL does here.
    // Setting it also turns a file left in WAL mode back.
    exec(db_, "PRAGMA journal_mode=DELETE");
    exec(db_, "PRAGMA synchronous=FULL");

    int version = 0;
    {
        Statement query(db_, "PRAGMA user_version");
        if (query.step()) version = sqlite3_column_int(query.get(), 0);
    }
    if (version > DATABASE_VERSION) throw SqlError("database version is newer than this program");
    if (version < DATABASE_VERSION) {
        exec(db_, "BEGIN IMMEDIATE");
        try {
            exec(db_,
                 "CREATE TABLE IF NOT EXISTS assets (key TEXT PRIMARY KEY, value BLOB);"
                 "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value BLOB);"
                 "PRAGMA user_version=1;");
            exec(db_, "COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

std::optional<Bytes> Database::readValue(ObjectStore store, const std::string& key) {
    sqlite3* db = database();
    Statement query(db, "SELECT value FROM " + std::string(tableOf(store)) + " WHERE key = ?1");
    query.bindText(1, key);
    if (!query.step() || sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(query.get(), 0));
    const int size = sqlite3_column_bytes(query.get(), 0);
    return Bytes(data, data + size);
}

void Database::read(ObjectStore store, std::string key, std::function<void(ReadResult)> done) {
    enqueue([this, store, key = std::move(key), done = std::move(done)]() mutable {
        ReadResult result;
        try {
            result.value = readValue(store, key);
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void Database::task(std::function<void(StoreAccess&)> work, std::function<void()> done) {
    enqueue([this, work = std::move(work), done = std::move(done)]() mutable {
        Access access(*this);
        try {
            work(access);
        } catch (...) {
        }
        work = nullptr;  // what it held goes here, not on the UI thread
        post_(std::move(done));
    });
}

void Database::write(ObjectStore store, KeyValues pairs, std::function<void(WriteResult)> done) {
    write(store, [pairs = std::move(pairs)]() mutable { return std::move(pairs); }, std::move(done));
}

void Database::write(ObjectStore store, std::function<KeyValues()> makePairs, std::function<void(WriteResult)> done) {
    write(store, [makePairs = std::move(makePairs)](StoreAccess&) mutable {
        auto pairs = makePairs();
        makePairs = nullptr;
        return pairs;
    }, std::move(done));
}

void Database::write(ObjectStore store, std::function<KeyValues(StoreAccess&)> makePairs,
                     std::function<void(WriteResult)> done) {
    enqueue([this, store, makePairs = std::move(makePairs), done = std::move(done)]() mutable {
        WriteResult result;
        sqlite3* db = nullptr;
        KeyValues pairs;
        try {
            db = database();
            Access access(*this);
            pairs = makePairs(access);
            Statement put(db, "INSERT OR REPLACE INTO " + std::string(tableOf(store)) + " (key, value) VALUES (?1, ?2)");
            exec(db, "BEGIN IMMEDIATE");
            for (const auto& [key, value] : pairs) {
                put.bindText(1, key);
                put.bindBlob(2, value);
                put.step();
                put.reset();
            }
            exec(db, "COMMIT");
        } catch (const std::exception& e) {
            result.error = e.what();
            if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        // Free the blobs and whatever the maker held here, not on the UI thread.
        pairs.clear();
        makePairs = nullptr;
        post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

std::optional<std::string> Database::readLegacyValue(const std::string& key) {
    sqlite3* db = database();
    {
        Statement table(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'legacy'");
        if (!table.step()) return std::nullopt;
    }
    Statement query(db, "SELECT value FROM legacy WHERE key = ?1");
    query.bindText(1, key);
    if (!query.step() || sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(query.get(), 0)));
}

void Database::readLegacy(std::string key, std::function<void(TextReadResult)> done) {
    enqueue([this, key = std::move(key), done = std::move(done)]() mutable {
        TextReadResult result;
        try {
            result.value = readLegacyValue(key);
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

}  // namespace tembrel
