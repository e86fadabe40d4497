// The SQLite store beneath the autosave: schema, whole transactions, request
// order, and an opening that fails once and stays failed.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

// Drives a Database on a scratch folder through its asynchronous reads and writes, and checks the
// file it leaves with SQL run from outside. Answers come back through the poster of the test's
// UiQueue, so a test has to run that queue until its callback has fired; the fixture's helpers
// fold request and wait into one call. The failure cases prepare the file with a folder, stray
// bytes, a higher user_version, a trigger or a held lock, then compare the error text the requests
// return.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class DatabaseTest : public ::testing::Test {
protected:
    // Both members outlive the Database objects, which are locals of the test bodies: a Database
    // is gone before the queue it posts to and the folder it writes in.
    ScratchDir dir;
    UiQueue ui;

    // The returned optional says whether an answer came at all; the value inside ReadResult says
    // whether the key exists. The callback writes to a local by reference, so the wait must end
    // before the return.
    std::optional<ReadResult> read(Database& db, ObjectStore store, std::string key) {
        std::optional<ReadResult> result;
        db.read(store, std::move(key), [&](ReadResult r) { result = std::move(r); });
        EXPECT_TRUE(ui.runUntil([&] { return result.has_value(); }));
        return result;
    }
    WriteResult write(Database& db, ObjectStore store, KeyValues pairs) {
        std::optional<WriteResult> result;
        db.write(store, std::move(pairs), [&](WriteResult r) { result = std::move(r); });
        EXPECT_TRUE(ui.runUntil([&] { return result.has_value(); }));
        // With no answer the caller gets a made-up result instead of an empty one, on top of the
        // failure recorded above.
        return result.value_or(WriteResult{"lost"});
    }
};

TEST_F(DatabaseTest, CreatesVersionOneSchemaInTheDataFolderOnFirstUse) {
    const auto folder = dir.path() / "not" / "yet" / "there";
    Database db(folder, ui.poster());
    EXPECT_FALSE(std::filesystem::exists(folder)) << "opened before the first request";
    // The key is absent, which is no error; the request is here to trigger the opening.
    ASSERT_FALSE(read(db, ObjectStore::State, "k")->error);

    // The "v2" in the file name and the schema's user_version of 1 are separate numbers.
    EXPECT_EQ(db.file(), folder / "morvelle.audio.v2");
    EXPECT_EQ(sqlValue(db.file(), "PRAGMA user_version"), "1");
    // Sorting in the inner query makes the joined names comparable as one string. Equality also
    // rules out a third table, so adding one to the schema means changing this line.
    EXPECT_EQ(sqlValue(db.file(), "SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name)"),
              "assets,state");
}

TEST_F(DatabaseTest, StoresBytesExactlyPerStoreAndAnswersNothingForAbsentKeys) {
    Database db(dir.path(), ui.poster());
    Bytes binary(3 * 1024 * 1024);
    // 131 is odd, so each run of 256 bytes takes on all byte values: 7, 138, 13 and so on. The
    // first natural zero comes at index 211; the next line puts one at index 10, where the pattern
    // gives 37, so a value cut at a zero byte would show.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 131 + 7);
    binary[10] = 0;
    KeyValues assets;
    // Copied, not moved, because the read below is compared with it.
    assets.emplace_back("sample_a", binary);
    assets.emplace_back("sample_empty", Bytes{});
    ASSERT_FALSE(write(db, ObjectStore::Assets, std::move(assets)).error);

    EXPECT_EQ(read(db, ObjectStore::Assets, "sample_a")->value, binary);
    EXPECT_EQ(read(db, ObjectStore::Assets, "sample_empty")->value, Bytes{}) << "an empty value is not an absent one";
    // Absence is the pair "no error, no value"; a caller has to look at both.
    const auto absent = read(db, ObjectStore::Assets, "sample_b");
    EXPECT_FALSE(absent->error);
    EXPECT_FALSE(absent->value);
    EXPECT_FALSE(read(db, ObjectStore::State, "sample_a")->value) << "stores share keys";
}

TEST_F(DatabaseTest, RequestsRunAndCompleteInTheOrderMade) {
    Database db(dir.path(), ui.poster());
    std::vector<std::string> seen;
    constexpr int kWrites = 40;
    for (int i = 0; i < kWrites; ++i) {
        KeyValues pairs;
        // One key for all writes: a read that slipped past later writes would see their value,
        // such as v39, instead of its own.
        pairs.emplace_back(std::string(STORAGE_KEY), bytesOf("v" + std::to_string(i)));
        db.write(ObjectStore::State, std::move(pairs), [&, i](WriteResult r) {
            EXPECT_FALSE(r.error);
            seen.push_back("w" + std::to_string(i));
        });
        // A read made after a write sees that write.
        db.read(ObjectStore::State, std::string(STORAGE_KEY), [&, i](ReadResult r) {
            EXPECT_EQ(r.value, bytesOf("v" + std::to_string(i)));
            seen.push_back("r" + std::to_string(i));
        });
    }
    // All 80 requests are made before this wait. It has to be an ASSERT, since the loop below
    // indexes up to seen[79].
    ASSERT_TRUE(ui.runUntil([&] { return seen.size() == 2 * kWrites; }));
    for (int i = 0; i < kWrites; ++i) {
        // Round i fills slots 2i and 2i+1: for i = 3, seen[6] is "w3" and seen[7] is "r3".
        EXPECT_EQ(seen[2 * i], "w" + std::to_string(i));
        EXPECT_EQ(seen[2 * i + 1], "r" + std::to_string(i));
    }
}

TEST_F(DatabaseTest, AWriteThatFailsPartWayStoresNoneOfItsPairs) {
    Database db(dir.path(), ui.poster());
    KeyValues first;
    first.emplace_back("sample_old", bytesOf("old"));
    ASSERT_FALSE(write(db, ObjectStore::Assets, std::move(first)).error);
    // The trigger refuses only the second of the three pairs, after the first has been replaced.
    // In SQLite, RAISE(ABORT) undoes just the failing statement and leaves the transaction open,
    // so undoing the first pair takes a rollback by the store. The raised text is the error
    // expected below.
    sqlOn(db.file(), "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.key = 'sample_bad' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

    KeyValues batch;
    batch.emplace_back("sample_old", bytesOf("replaced"));
    batch.emplace_back("sample_bad", bytesOf("x"));
    batch.emplace_back("sample_new", bytesOf("y"));
    EXPECT_EQ(write(db, ObjectStore::Assets, std::move(batch)).error, "database or disk is full");

    EXPECT_EQ(read(db, ObjectStore::Assets, "sample_old")->value, bytesOf("old"));
    EXPECT_FALSE(read(db, ObjectStore::Assets, "sample_new")->value);
    // The connection is usable again after the rollback.
    KeyValues next;
    next.emplace_back("sample_new", bytesOf("y"));
    EXPECT_FALSE(write(db, ObjectStore::Assets, std::move(next)).error);
}

// Each row makes the first opening fail in its own way; the file that was
// there must survive untouched, and the failure must hold for the run.
struct BrokenOpening {
    // Ends up in the generated test name, where gtest accepts only letters, digits and underscores
    // and needs each name to be unique.
    const char* name;
    // Runs before the Database is constructed, when nothing exists at the path yet.
    std::function<void(const std::filesystem::path& file)> breakIt;
    std::function<void(const std::filesystem::path& file)> repair;
};

class FailedOpening : public DatabaseTest, public ::testing::WithParamInterface<BrokenOpening> {};

// A missing path or a folder reads as empty, so the PathIsAFolder row compares two empty strings.
std::string contentsOf(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(FailedOpening, FailsEveryRequestWithTheStorageMessageForTheWholeRun) {
    const auto file = Database::fileIn(dir.path());
    GetParam().breakIt(file);
    // Taken after the breakage, so the comparison is with the broken state.
    const std::string before = contentsOf(file);

    Database db(dir.path(), ui.poster());
    EXPECT_EQ(read(db, ObjectStore::State, std::string(STORAGE_KEY))->error, DATABASE_UNAVAILABLE);
    EXPECT_TRUE(contentsOf(file) == before) << "the failed opening changed what was there";

    GetParam().repair(file);  // fixing the cause does not help this run
    KeyValues pairs;
    pairs.emplace_back("k", bytesOf("v"));
    // The other store and the other kind of request fail too: the failure belongs to the opening,
    // not to the request that met it.
    EXPECT_EQ(write(db, ObjectStore::Assets, std::move(pairs)).error, DATABASE_UNAVAILABLE);
    EXPECT_EQ(read(db, ObjectStore::Assets, "k")->error, DATABASE_UNAVAILABLE);
}

// The NewerSchema row creates a database holding only a version number, one above the version the
// store creates. The folder row can be repaired with remove because the folder is empty.
INSTANTIATE_TEST_SUITE_P(
    Store, FailedOpening,
    ::testing::Values(
        // The file's place is taken by a folder.
        BrokenOpening{"PathIsAFolder", [](const auto& f) { std::filesystem::create_directories(f); },
                      [](const auto& f) { std::filesystem::remove(f); }},
        // Something that is not a database sits under the name.
        BrokenOpening{"NotADatabase",
                      [](const auto& f) { std::ofstream(f, std::ios::binary) << std::string(8192, 'z'); },
                      [](const auto& f) { std::filesystem::remove(f); }},
        // A newer program's schema.
        BrokenOpening{"NewerSchema", [](const auto& f) { sqlOn(f, "PRAGMA user_version=2"); },
                      [](const auto& f) { sqlOn(f, "PRAGMA user_version=1"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program's lock on the file, from before the first opening or
// after it: requests fail with the product's message while it lasts, and
// work again once it is gone, in the same run.
TEST_F(DatabaseTest, AFileHeldByAnotherProgramIsInUseUntilReleased) {
    const auto file = Database::fileIn(dir.path());
    {
        // Closed at the end of this block, so the file and its schema exist before the loop and no
        // connection is left over.
        Database created(dir.path(), ui.poster());
        ASSERT_FALSE(read(created, ObjectStore::State, "k")->error);
    }
    // With false, the lock is met by the opening itself, which must stay retryable, unlike the
    // failures of FailedOpening. With true, it is met by a connection already open.
    for (bool openedFirst : {false, true}) {
        SCOPED_TRACE(openedFirst ? "held after the opening" : "held at the opening");
        Database db(dir.path(), ui.poster(), {.busyTimeoutMs = 50});
        if (openedFirst) {
            ASSERT_FALSE(read(db, ObjectStore::State, "k")->error);
        }
        HeldLock lock(file);
        EXPECT_EQ(read(db, ObjectStore::State, "k")->error, STORE_IN_USE);
        KeyValues pairs;
        pairs.emplace_back("k", bytesOf("v"));
        // Passes a copy, since the same pairs are written again after the release.
        EXPECT_EQ(write(db, ObjectStore::State, pairs).error, STORE_IN_USE);
        lock.release();
        EXPECT_FALSE(write(db, ObjectStore::State, std::move(pairs)).error);
        EXPECT_EQ(read(db, ObjectStore::State, "k")->value, bytesOf("v"));
        // Empties the table so that the second pass can only read back its own write.
        sqlOn(file, "DELETE FROM state");
    }
}

TEST_F(DatabaseTest, LegacyEntryIsReadAsTextAndNeverCreated) {
    {
        Database db(dir.path(), ui.poster());
        std::optional<TextReadResult> none;
        db.readLegacy(std::string(STORAGE_KEY), [&](TextReadResult r) { none = std::move(r); });
        ASSERT_TRUE(ui.runUntil([&] { return none.has_value(); }));
        EXPECT_FALSE(none->error);
        EXPECT_FALSE(none->value);
    }
    // Neither the opening nor the legacy read may add the table.
    EXPECT_EQ(sqlValue(Database::fileIn(dir.path()), "SELECT count(*) FROM sqlite_schema WHERE name='legacy'"), "0");

    // The key is spelled out here and must equal STORAGE_KEY for the read to find it. The sharp
    // sign takes several bytes in UTF-8, so the comparison also covers text beyond ASCII.
    sqlOn(Database::fileIn(dir.path()),
          "CREATE TABLE legacy (key TEXT PRIMARY KEY, value TEXT);"
          "INSERT INTO legacy VALUES ('morvelle.project.v1', '{\"name\":\"Lagu ♯\"}');");
    Database db(dir.path(), ui.poster());
    std::optional<TextReadResult> text;
    db.readLegacy(std::string(STORAGE_KEY), [&](TextReadResult r) { text = std::move(r); });
    ASSERT_TRUE(ui.runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(text->value, "{\"name\":\"Lagu ♯\"}");
}

}  // namespace
}  // namespace tembrel::testing
