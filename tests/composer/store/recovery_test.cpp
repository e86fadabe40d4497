// The recovery copy of a stored project that the restore could not use:
// what each kind of record becomes, and how many copies stay.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "composer/format/base64.h"
#include "composer/format/json.h"
#include "composer/store/recovery.h"
#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

namespace fs = std::filesystem;
using Kind = KeptRecord::Kind;

// The store as the copy sees it: values by table and key, or a read that
// fails with a message.
struct FakeAccess : StoreAccess {
    std::map<std::string, Bytes> state, assets;
    std::optional<std::string> legacy;
    // While set, both reads throw this message before looking at their values. The copy is told
    // what went wrong only through that text, so a test picks the kind of failure by picking the
    // message.
    std::optional<std::string> failure;
    fs::path database;

    std::optional<Bytes> read(ObjectStore store, const std::string& key) override {
        if (failure) throw std::runtime_error(*failure);
        auto& table = store == ObjectStore::State ? state : assets;
        auto it = table.find(key);
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> readLegacy(const std::string&) override {
        if (failure) throw std::runtime_error(*failure);
        return legacy;
    }
    const fs::path& file() const override { return database; }
};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2025-03-14 09:15:02 local time.
std::chrono::system_clock::time_point at(int secondsLater = 0) {
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025.
    std::tm local{};
    local.tm_year = 125, local.tm_mon = 2, local.tm_mday = 14, local.tm_hour = 9, local.tm_min = 15, local.tm_sec = 2;
    // With -1, mktime itself finds out whether daylight saving applies, so the hour stays 9 in the
    // machine's time zone and file names can be compared whole.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::seconds(secondsLater);
}

class Recovery : public ::testing::Test {
protected:
    KeptRecord keep(std::chrono::system_clock::time_point now = at()) {
        return keepStoredRecord(store, dir.path(), nativeFileSteps(), now);
    }
    fs::path folder() const { return dir.path() / "recovered"; }
    // Sorted, since a directory is listed in no fixed order. The iterator throws when the folder
    // does not exist, so call this only once something has created it.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    ScratchDir dir;
    FakeAccess store;
};

// The project's name loses its colon and slash in the file name but keeps them inside the file.
TEST_F(Recovery, ARecordThatParsesBecomesAProjectFileWithItsSamplesAudio) {
    // Members the program does not know stay, an old `data` is replaced, a
    // sample whose audio is gone keeps none.
    const std::string record =
        R"({"app":"morvelle","version":3,"name":"Lagu: malam/1","future":[1,{"x":null}],)"
        R"("samples":[{"id":"sample_a","bytes":3,"data":"stale"},{"id":"sample_gone","bytes":2}],"tracks":[]})";
    store.state[std::string(STORAGE_KEY)] = bytesOf(record);
    store.assets["sample_a"] = Bytes{1, 2, 250};

    const KeptRecord kept = keep();
    ASSERT_EQ(kept.kind, Kind::Copied) << kept.error;
    EXPECT_EQ(kept.path, folder() / "2025-03-14-091502-Lagu malam1.tbq");
    // The bytes 1, 2, 250 are "AQL6" in base64, which takes the place of "stale". All other
    // members must come out in their stored order, because the whole text is compared.
    EXPECT_EQ(contents(kept.path),
              R"({"app":"morvelle","version":3,"name":"Lagu: malam/1","future":[1,{"x":null}],)"
              R"("samples":[{"id":"sample_a","bytes":3,"data":")" + bytesToBase64(Bytes{1, 2, 250}) +
                  R"("},{"id":"sample_gone","bytes":2}],"tracks":[]})");
}

TEST_F(Recovery, BytesThatDoNotParseAreKeptAsStoredAndTheLegacyEntryWhenStateIsEmpty) {
    // Twelve bytes: 0xFF stands where the closing brace belongs, so this is neither complete JSON
    // nor valid UTF-8. The state table is empty, which leaves the legacy entry as the only source.
    store.legacy = std::string("{\"name\":\"x\"\xff", 12);
    const KeptRecord kept = keep();
    ASSERT_EQ(kept.kind, Kind::Copied) << kept.error;
    EXPECT_EQ(kept.path.filename(), "2025-03-14-091502-autosave.json");
    EXPECT_EQ(contents(kept.path), *store.legacy);

    store.legacy.reset();
    EXPECT_EQ(keep().kind, Kind::Nothing) << "nothing stored, nothing to keep";
}

TEST_F(Recovery, ARecordTheStoreCannotReadKeepsTheWholeFileUnlessTheStoreIsOnlyHeld) {
    store.database = dir.path() / "morvelle.audio.v2";
    std::string file(3 << 20, '\0');
    // The bytes shift by one every 4096, so neighbouring blocks differ and a copy that swapped or
    // repeated one would not match.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 4096);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // keep() reads it.
    std::ofstream(store.database, std::ios::binary) << file;

    store.failure = std::string(STORE_DAMAGED);
    const KeptRecord kept = keep();
    ASSERT_EQ(kept.kind, Kind::Copied) << kept.error;
    EXPECT_EQ(kept.path.filename(), "2025-03-14-091502-device-store.sqlite");
    // Compared outside EXPECT_EQ, which would print both 3 MiB strings on a mismatch.
    EXPECT_TRUE(contents(kept.path) == file);

    // These failures may pass, so the message comes back unchanged and no file is made. The time
    // is a minute on, so a copy made by mistake would show up under a new name.
    for (std::string_view later : {STORE_IN_USE, DATABASE_UNAVAILABLE}) {
        store.failure = std::string(later);
        const KeptRecord again = keep(at(60));
        EXPECT_EQ(again.kind, Kind::Later);
        EXPECT_EQ(again.error, later);
    }
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(Recovery, KeepsTheNewestFiveCopiesAndNoOtherFiles) {
    fs::create_directories(folder());
    std::ofstream(folder() / "notes.txt") << "mine";
    // Seven records, the last three within one second: each copy gets a
    // name of its own, later than the one before.
    int n = 0;
    for (int i : {0, 1, 2, 3, 4, 4, 4}) {
        // The bpm runs from 100 to 106 so that no two records are equal; an equal one would count
        // as kept already and make no new copy.
        store.state[std::string(STORAGE_KEY)] = bytesOf(R"({"name":"a","bpm":)" + std::to_string(100 + n++) + "}");
        ASSERT_EQ(keep(at(i)).kind, Kind::Copied);
    }
    // The copies are named for seconds 02, 03, 04, 05 and 06; the last two find 06 taken and move
    // on to 07 and 08. Of these seven the oldest, 02 and 03, are removed.
    EXPECT_THAT(names(), ::testing::ElementsAre("2025-03-14-091504-a.tbq", "2025-03-14-091505-a.tbq",
                                                "2025-03-14-091506-a.tbq", "2025-03-14-091507-a.tbq",
                                                "2025-03-14-091508-a.tbq", "notes.txt"));
    EXPECT_EQ(contents(folder() / "notes.txt"), "mine");
}

// A damaged file that no autosave can write over fails the restore at
// every start: its copy is made once.
TEST_F(Recovery, ARecordKeptAlreadyIsNotCopiedAgain) {
    store.database = dir.path() / "morvelle.audio.v2";
    std::ofstream(store.database, std::ios::binary) << std::string(5000, 'd');
    store.failure = std::string(STORE_DAMAGED);
    const KeptRecord first = keep(at(0));
    ASSERT_EQ(first.kind, Kind::Copied);
    // A minute later the same bytes lead back to the first copy's path instead of a second file.
    EXPECT_EQ(keep(at(60)).path, first.path);
    // One byte appended makes 5001, enough for the file to count as changed.
    std::ofstream(store.database, std::ios::binary | std::ios::app) << "x";
    EXPECT_NE(keep(at(120)).path, first.path) << "a changed file is copied anew";

    store.failure.reset();
    store.state[std::string(STORAGE_KEY)] = bytesOf("not json");
    const KeptRecord raw = keep(at(180));
    EXPECT_EQ(keep(at(240)).path, raw.path);
    // Two copies of the database file and one of the raw record; the two repeated calls added
    // none.
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(Recovery, ACopyThatCannotBeWrittenSaysWhyAndLeavesNothingBehind) {
    // Replaces the write step alone and inherits the others, so the copy fails after its earlier
    // steps have really run. The step returns the errno value itself, and the expected message
    // ends with the system's text for it.
    struct FullDisk : FileSteps {
        int write(int, std::span<const std::byte>, std::size_t&) override { return ENOSPC; }
    } full;
    store.state[std::string(STORAGE_KEY)] = bytesOf(R"({"name":"a"})");
    const KeptRecord kept = keepStoredRecord(store, dir.path(), full, at());
    EXPECT_EQ(kept.kind, Kind::Failed);
    EXPECT_THAT(kept.error, ::testing::EndsWith("2025-03-14-091502-a.tbq: No space left on device"));
    // Listing works only if the folder exists, so this also shows that the folder was made and the
    // unfinished file was removed from it.
    EXPECT_THAT(names(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tembrel::testing
