// The autosave and the restore at start-up, over a real store file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "composer/format/project_file.h"
#include "composer/i18n/i18n.h"
#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

using Kind = RestoreResult::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Makes every write to "state" of a project whose stored text contains
// marker fail, the way a full disk refuses a write.
void refuseStateWritesContaining(const std::filesystem::path& file, const std::string& marker) {
    sqlOn(file, "CREATE TRIGGER refuse_" + marker + " BEFORE INSERT ON state WHEN instr(CAST(NEW.value AS TEXT), '" +
                    marker + "') > 0 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
}

std::string storedState(const std::filesystem::path& file) {
    return sqlValue(file, "SELECT CAST(value AS TEXT) FROM state WHERE key = 'morvelle.project.v1'");
}

class LocalStoreTest : public ::testing::Test {
protected:
    // Messages compare as their keys.
    void SetUp() override { setLanguage("id"); }

    ScratchDir dir;
    std::filesystem::path file() const { return Database::fileIn(dir.path()); }

    // Stores project as the autosave of an earlier run.
    void storeEarlier(const Project& project) {
        StoreRig earlier(dir.path());
        earlier.save(project);
        ASSERT_THAT(earlier.notices.statuses, ElementsAre("Tersimpan di perangkat"));
    }
};

TEST_F(LocalStoreTest, AutosaveStoresACopyTakenWhenItStarts) {
    StoreRig rig(dir.path());
    Project project = smallProject("Lagu pagi");
    bool ended = false;
    rig.store.saveLocal(project, [&] { ended = true; });
    project.name = "edited while the write runs";
    ASSERT_TRUE(rig.ui.runUntil([&] { return ended; }));
    EXPECT_EQ(rig.store.saveRevision(), 1);
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Tersimpan di perangkat"));

    StoreRig next(dir.path());
    const auto restored = next.restore();
    ASSERT_EQ(restored.kind, Kind::Restored) << restored.error;
    EXPECT_EQ(restored.project->name, "Lagu pagi");
}

// Several autosaves under way at once: whichever ends, only the one started
// last may speak on the status line, and the last one started is the one
// stored when it succeeds.
struct Burst {
    const char* name;
    std::vector<std::string> projects;  // names in the order saved; "poison" ones fail
    std::string status;                 // the one status line expected
    std::string stored;                 // name stored afterwards
};

class AutosaveBurst : public LocalStoreTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(AutosaveBurst, OnlyTheLatestAutosaveSetsTheStatusLine) {
    storeEarlier(smallProject("before"));
    refuseStateWritesContaining(file(), "poison");
    StoreRig rig(dir.path());
    int ended = 0;
    for (const auto& name : GetParam().projects) rig.store.saveLocal(smallProject(name), [&] { ++ended; });
    ASSERT_TRUE(rig.ui.runUntil([&] { return ended == static_cast<int>(GetParam().projects.size()); }));

    EXPECT_THAT(rig.notices.statuses, ElementsAre(GetParam().status));
    EXPECT_EQ(rig.store.saveRevision(), static_cast<long long>(GetParam().projects.size()));
    StoreRig next(dir.path());
    EXPECT_EQ(next.restore().project->name, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Store, AutosaveBurst,
    ::testing::Values(
        Burst{"AllSucceed", {"one", "two", "three"}, "Tersimpan di perangkat", "three"},
        // An earlier failure ends before the later success and stays silent.
        Burst{"EarlierFails", {"poison one", "two"}, "Tersimpan di perangkat", "two"},
        Burst{"LatestFails", {"one", "poison two"}, "Autosave gagal · gunakan Simpan", "one"},
        Burst{"AllFail", {"poison one", "poison two"}, "Autosave gagal · gunakan Simpan", "before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalStoreTest, FailingStoreKeepsTheProjectAndThePreviousAutosave) {
    storeEarlier(smallProject("kept on disk"));
    const std::string before = storedState(file());
    refuseStateWritesContaining(file(), "morvelle");  // every project write

    StoreRig rig(dir.path());
    const Project project = projectAtLimits("in memory");
    const Project copy = project;
    rig.save(project);
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Autosave gagal · gunakan Simpan"));
    EXPECT_EQ(project, copy);
    EXPECT_EQ(storedState(file()), before);
}

TEST_F(LocalStoreTest, AutosaveThatCannotWriteItsCopyFailsLikeARefusedWrite) {
    storeEarlier(smallProject("kept on disk"));
    UiQueue ui;
    Notices notices;
    ProjectCodec codec = projectCodec();
    codec.write = [](const Project&) -> std::string { throw std::bad_alloc(); };
    LocalStore store(dir.path(), ui.poster(), notices.hooks(), codec);
    bool ended = false;
    store.saveLocal(smallProject("lost"), [&] { ended = true; });
    ASSERT_TRUE(ui.runUntil([&] { return ended; }));
    EXPECT_THAT(notices.statuses, ElementsAre("Autosave gagal · gunakan Simpan"));
    EXPECT_NE(storedState(file()).find("kept on disk"), std::string::npos);
}

TEST_F(LocalStoreTest, UnavailableDatabaseFailsRestoreAndEveryAutosave) {
    std::filesystem::create_directories(file());  // the file's place is taken
    StoreRig rig(dir.path());
    const auto restored = rig.restore();
    EXPECT_EQ(restored.kind, Kind::Failed);
    EXPECT_EQ(restored.error, "Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.");
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Autosave gagal dipulihkan"));
    EXPECT_THAT(rig.notices.toasts, ElementsAre("Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek."));

    std::filesystem::remove(file());  // the opening is not tried again
    rig.save(smallProject("x"));
    EXPECT_EQ(rig.notices.statuses.back(), "Autosave gagal · gunakan Simpan");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LocalStoreTest, NothingStoredLeavesTheDemoWithoutStatus) {
    StoreRig rig(dir.path());
    const auto restored = rig.restore();
    EXPECT_EQ(restored.kind, Kind::Nothing);
    EXPECT_FALSE(restored.project);
    EXPECT_THAT(rig.notices.statuses, IsEmpty());
    EXPECT_THAT(rig.notices.toasts, IsEmpty());
}

TEST_F(LocalStoreTest, RestoresTheStoredProjectAfterPreparingItsSamples) {
    storeEarlier(smallProject("Lagu malam"));
    StoreRig rig(dir.path());
    std::vector<std::string> prepared;
    const auto restored = rig.restore([&](Project& p, auto done) {
        prepared.push_back(p.name);
        done(std::nullopt);
    });
    ASSERT_EQ(restored.kind, Kind::Restored) << restored.error;
    EXPECT_EQ(restored.project->name, "Lagu malam");
    EXPECT_THAT(prepared, ElementsAre("Lagu malam"));
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Proyek terakhir dipulihkan"));
    EXPECT_EQ(rig.store.saveRevision(), 0) << "a restore is not an autosave";
}

// A stored project that the restore cannot use: start-up says why and
// where its recovery copy is, and only then may an autosave replace it.
struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path& file)> damage;
    PrepareSamples prepare;
    ::testing::Matcher<const std::string&> message;
    const char* copy;     // the copy's kind: "tbq", "json" (bytes as stored) or "sqlite" (the whole file)
    bool opens;           // the copy opens as a project file
    bool replaceable;     // the next autosave can write over what is stored
};

std::string flipFirst(std::string record, char from) {
    record[record.find(from)] ^= 1;
    return record;
}

Project withTracks(int count) {
    Project p = projectAtLimits("seventeen");
    while (static_cast<int>(p.tracks.size()) < count) p.tracks.push_back(p.tracks.back()), p.tracks.back().id += "x";
    return p;
}

class DamagedStoredProject : public LocalStoreTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStoredProject, IsKeptAsARecoveryCopyBeforeAnAutosaveReplacesIt) {
    storeEarlier(projectAtLimits("old"));
    GetParam().damage(file());
    const std::optional<std::string> before = storedRecord(file());
    const std::string wholeFile = fileContents(file());

    StoreRig rig(dir.path());
    const auto restored = rig.restore(GetParam().prepare);
    EXPECT_EQ(restored.kind, Kind::Failed);
    EXPECT_THAT(restored.error, GetParam().message);
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Autosave gagal dipulihkan"));
    const auto copies = recoveryCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_THAT(rig.notices.toasts,
                ElementsAre(restored.error + " Proyek tersimpan yang tidak dapat dipulihkan disalin ke " + copies[0].string()));
    EXPECT_EQ(copies[0].extension(), std::string(".") + GetParam().copy);
    const std::string copy = fileContents(copies[0]);
    if (std::string_view(GetParam().copy) == "sqlite")
        EXPECT_TRUE(copy == wholeFile) << "the file is copied as it was";
    else
        EXPECT_TRUE(copy == before) << "the record is copied as it was stored";
    bool opens = true;
    try {
        readProjectText(copy);
    } catch (const std::exception&) {
        opens = false;
    }
    EXPECT_EQ(opens, GetParam().opens);
    EXPECT_EQ(storedRecord(file()), before) << "the failed restore changed what was stored";

    rig.save(smallProject("current"));
    if (!GetParam().replaceable) {
        EXPECT_EQ(rig.notices.statuses.back(), "Autosave gagal · gunakan Simpan");
        return;
    }
    EXPECT_EQ(rig.notices.statuses.back(), "Tersimpan di perangkat");
    EXPECT_EQ(recoveryCopies(dir.path()).size(), 1u) << "a record is kept once";
    StoreRig next(dir.path());
    EXPECT_EQ(next.restore().project->name, "current");
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedStoredProject,
    ::testing::Values(
        // A torn or foreign value: the JSON reader's own error.
        Damage{"Truncated", [](const auto& f) { sqlOn(f, "UPDATE state SET value = substr(value, 1, 20)"); },
               acceptSamples(), ::testing::StartsWith("Invalid JSON at byte "), "json", false, true},
        Damage{"EmptyValue", [](const auto& f) { sqlOn(f, "UPDATE state SET value = x''"); }, acceptSamples(),
               ::testing::StartsWith("Invalid JSON at byte "), "json", false, true},
        // One bit of one byte: a member name's colon becomes a semicolon.
        Damage{"FlippedByte", [](const auto& f) { putRecord(f, flipFirst(*storedRecord(f), ':')); },
               acceptSamples(), ::testing::StartsWith("Invalid JSON at byte "), "json", false, true},
        // JSON that validation refuses: its first failing check.
        Damage{"WrongApp",
               [](const auto& f) { sqlOn(f, "UPDATE state SET value = replace(value, '\"morvelle\"', '\"Morvelle\"')"); },
               acceptSamples(), ::testing::Eq("Format proyek Tembrel tidak valid."), "tbq", false, true},
        // A newer program's project.
        Damage{"NewerVersion",
               [](const auto& f) { sqlOn(f, "UPDATE state SET value = replace(value, '\"version\":2', '\"version\":3')"); },
               acceptSamples(), ::testing::Eq("Format proyek Tembrel tidak valid."), "tbq", false, true},
        Damage{"SeventeenTracks", [](const auto& f) { putRecord(f, projectCodec().write(withTracks(17))); },
               acceptSamples(), ::testing::Eq("Format proyek Tembrel tidak valid."), "tbq", false, true},
        // SQLite can no longer read the record, nor write over it: the whole
        // file is the copy.
        Damage{"ZeroedOverflowPage", [](const auto& f) { zeroOverflowPage(f); }, acceptSamples(),
               ::testing::Eq("Penyimpanan perangkat rusak. Gunakan Simpan proyek."), "sqlite", false, false},
        // A valid record whose samples fail: the copy is a project file.
        Damage{"SamplesFail", [](const auto&) {},
               [](Project&, std::function<void(std::optional<std::string>)> done) {
                   done("Audio rusak atau format tidak didukung perangkat ini. Coba WAV atau MP3.");
               },
               ::testing::Eq("Audio rusak atau format tidak didukung perangkat ini. Coba WAV atau MP3."), "tbq", true,
               true}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk: the copy cannot be written, so no autosave may replace what
// is stored; each tries the copy again, and once it is made the save goes on.
TEST_F(LocalStoreTest, AutosavesWaitForACopyThatCannotBeWrittenYet) {
    struct Disk : FileSteps {
        bool full = true;
        int write(int fd, std::span<const std::byte> bytes, std::size_t& accepted) override {
            return full ? ENOSPC : FileSteps::write(fd, bytes, accepted);
        }
    } disk;
    storeEarlier(smallProject("old"));
    sqlOn(file(), "UPDATE state SET value = replace(value, '\"version\":2', '\"version\":3')");
    const std::optional<std::string> before = storedRecord(file());

    StoreRig rig(dir.path(), {.files = &disk});
    const auto restored = rig.restore();
    ASSERT_EQ(restored.kind, Kind::Failed);
    ASSERT_EQ(rig.notices.toasts.size(), 1u);
    EXPECT_THAT(rig.notices.toasts[0],
                ::testing::MatchesRegex("Format proyek Tembrel tidak valid\\. Autosave dijeda agar proyek tersimpan tidak "
                                        "tertimpa: salinannya tidak dapat dibuat \\(.*-old\\.tbq: No space left on "
                                        "device\\)\\. Gunakan Simpan proyek\\."));
    for (int i = 0; i < 2; ++i) {
        rig.save(smallProject("current"));
        EXPECT_EQ(rig.notices.statuses.back(), "Autosave gagal · gunakan Simpan");
        EXPECT_EQ(storedRecord(file()), before);
    }
    EXPECT_EQ(rig.notices.toasts.size(), 1u) << "told once";
    EXPECT_THAT(recoveryCopies(dir.path()), IsEmpty());

    disk.full = false;
    rig.save(smallProject("current"));
    EXPECT_EQ(rig.notices.statuses.back(), "Tersimpan di perangkat");
    const auto copies = recoveryCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fileContents(copies[0]) == before);
    EXPECT_EQ(rig.notices.toasts.back(), "Proyek tersimpan yang tidak dapat dipulihkan disalin ke " + copies[0].string());
    EXPECT_NE(storedRecord(file())->find("current"), std::string::npos);
}

// Another program holds the store at start-up: the restore says so, and
// the autosaves fail while it lasts and work after, the stored project
// kept first, since it was never restored.
TEST_F(LocalStoreTest, AStoreHeldByAnotherProgramIsRetriedByLaterAutosaves) {
    storeEarlier(smallProject("held"));
    const std::optional<std::string> before = storedRecord(file());
    HeldLock lock(file());
    StoreRig rig(dir.path(), {.database = {.busyTimeoutMs = 50}});
    const auto restored = rig.restore();
    EXPECT_EQ(restored.kind, Kind::Failed);
    EXPECT_EQ(restored.error, "Penyimpanan perangkat sedang dipakai program lain. Coba lagi sebentar lagi.");
    EXPECT_THAT(rig.notices.toasts, ElementsAre(restored.error));

    rig.save(smallProject("during"));
    rig.save(smallProject("during"));
    EXPECT_EQ(rig.notices.statuses.back(), "Autosave gagal · gunakan Simpan");
    EXPECT_THAT(rig.notices.toasts, ElementsAre(restored.error, restored.error)) << "autosaves tell it once";

    lock.release();
    EXPECT_EQ(storedRecord(file()), before);
    rig.save(smallProject("after"));
    EXPECT_EQ(rig.notices.statuses.back(), "Tersimpan di perangkat");
    const auto copies = recoveryCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fileContents(copies[0]) == before);
    StoreRig next(dir.path());
    EXPECT_EQ(next.restore().project->name, "after");
}

// Every road of an autosave while the restore runs: nothing is written,
// nothing counted, and each caller hears the end.
TEST_F(LocalStoreTest, NothingIsSavedWhileTheRestoreRuns) {
    storeEarlier(smallProject("stored"));
    const std::optional<std::string> before = storedRecord(file());
    StoreRig rig(dir.path());
    std::function<void(std::optional<std::string>)> release;
    std::optional<RestoreResult> result;
    rig.store.restoreSavedProject([&](Project&, auto done) { release = std::move(done); },
                                  [&](RestoreResult r) { result = std::move(r); });
    ASSERT_TRUE(rig.ui.runUntil([&] { return release != nullptr; }));
    EXPECT_TRUE(rig.store.restoring());
    int ended = 0;
    rig.store.saveLocal(smallProject("demo"), [&] { ++ended; });
    rig.store.saveLocal(smallProject("demo"), [&] { ++ended; });
    ASSERT_TRUE(rig.ui.runUntil([&] { return ended == 2; }));
    EXPECT_EQ(rig.store.saveRevision(), 0);
    EXPECT_THAT(rig.notices.statuses, IsEmpty());

    release(std::nullopt);
    ASSERT_TRUE(rig.ui.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, Kind::Restored);
    EXPECT_FALSE(rig.store.restoring());
    EXPECT_EQ(storedRecord(file()), before);
    rig.save(smallProject("edited"));
    EXPECT_NE(storedRecord(file())->find("edited"), std::string::npos);
}

class LegacyEntry : public LocalStoreTest {
protected:
    void putLegacy(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().string().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS legacy (key TEXT PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr);
        sqlite3_stmt* put = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO legacy VALUES ('morvelle.project.v1', ?1)", -1, &put, nullptr);
        sqlite3_bind_text(put, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
        sqlite3_finalize(put);
        sqlite3_close(db);
    }
    std::string legacy() { return sqlValue(file(), "SELECT value FROM legacy"); }
};

TEST_F(LegacyEntry, IsRestoredWhenStateIsEmptyAndNeverWritten) {
    putLegacy(projectCodec().write(smallProject("from an older version")));
    const std::string before = legacy();

    StoreRig rig(dir.path());
    const auto restored = rig.restore();
    ASSERT_EQ(restored.kind, Kind::Restored) << restored.error;
    EXPECT_EQ(restored.project->name, "from an older version");
    EXPECT_THAT(rig.notices.statuses, ElementsAre("Proyek terakhir dipulihkan"));

    rig.save(*restored.project);  // the next autosave moves it to "state"
    EXPECT_EQ(legacy(), before);
    putLegacy(projectCodec().write(smallProject("legacy changed")));
    StoreRig next(dir.path());
    EXPECT_EQ(next.restore().project->name, "from an older version") << "state wins once it holds a project";
}

TEST_F(LegacyEntry, ThatCannotBeReadFailsTheRestoreAndIsKept) {
    putLegacy("{ not a project");
    StoreRig rig(dir.path());
    const auto restored = rig.restore();
    EXPECT_EQ(restored.kind, Kind::Failed);
    EXPECT_THAT(restored.error, ::testing::StartsWith("Invalid JSON at byte "));
    const auto copies = recoveryCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fileContents(copies[0]), "{ not a project");
    EXPECT_THAT(rig.notices.toasts,
                ElementsAre(restored.error + " Proyek tersimpan yang tidak dapat dipulihkan disalin ke " + copies[0].string()));
    EXPECT_EQ(legacy(), "{ not a project");
}

// Start-up may end while the restore waits on the store. Start-up still
// hears the end of the restore, exactly once, and nothing is prepared from
// a store that is gone.
struct Closing {
    const char* name;
    bool stored;       // "state" holds a project
    bool legacy;       // the legacy entry holds one
    bool afterState;   // closes once "state" has answered, while the legacy read waits
};

class StoreClosedDuringRestore : public LegacyEntry, public ::testing::WithParamInterface<Closing> {};

TEST_P(StoreClosedDuringRestore, StillEndsTheRestoreOnce) {
    if (GetParam().stored) storeEarlier(smallProject("stored"));
    if (GetParam().legacy) putLegacy(projectCodec().write(smallProject("legacy")));

    UiQueue ui;
    std::atomic<int> waiting = 0;  // tasks posted and not yet run
    PostToUi post = [&waiting, inner = ui.poster()](std::function<void()> task) {
        ++waiting;
        inner([&waiting, task = std::move(task)] {
            --waiting;
            task();
        });
    };
    Notices notices;
    auto store = std::make_unique<LocalStore>(dir.path(), post, notices.hooks(), projectCodec());
    int prepared = 0;
    std::vector<RestoreResult> results;
    store->restoreSavedProject(
        [&](Project&, std::function<void(std::optional<std::string>)> done) {
            ++prepared;
            done(std::nullopt);
        },
        [&](RestoreResult r) { results.push_back(std::move(r)); });
    if (GetParam().afterState) {
        ASSERT_TRUE(ui.runUntil([&] { return waiting == 0; }));
    }
    store.reset();  // answers every request made, into the UI queue
    ASSERT_TRUE(ui.runUntil([&] { return waiting == 0; }));

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::Failed);
    EXPECT_EQ(results[0].error, "Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.");
    EXPECT_EQ(prepared, 0);
    EXPECT_THAT(notices.statuses, ElementsAre("Autosave gagal dipulihkan"));
}

INSTANTIATE_TEST_SUITE_P(Store, StoreClosedDuringRestore,
                         ::testing::Values(Closing{"NothingStored", false, false, false},
                                           Closing{"ProjectStored", true, false, false},
                                           Closing{"LegacyReadWaiting", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(TEMBREL_CHECK_THREADS)
TEST(LocalStoreThreadDeathTest, AutosaveFromAnotherThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts its own threads afresh
    ScratchDir dir;
    StoreRig rig(dir.path());
    EXPECT_DEATH(std::thread([&] { rig.store.saveLocal(smallProject("x")); }).join(),
                 "LocalStore::saveLocal called from a thread that does not own it");
}
#endif

}  // namespace
}  // namespace tembrel::testing
