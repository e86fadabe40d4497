// The composer on the SQLite device store across a restart: what the
// autosave writes, the next start restores, samples' audio included.

#include <gtest/gtest.h>

#include <fstream>

#include "music/samples/platform_decoder.h"
#include "composer/agent/agent_tools.h"
#include "composer/files/headless.h"
#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/ops/device_store.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/composer/store/store_support.h"
#include "tests/support/ci_skip.h"
#include "tests/support/private_tmpfs.h"

namespace tembrel::testing {
namespace {

// One run of the program on a data folder: its store, the composer on it,
// and the view both report to.
struct Session {
    // The async runner stays null unless a test wants to hold back the decoding, and the options
    // matter just where the lock timeout is changed.
    Session(const std::filesystem::path& folder, UiQueue& ui, AudioDecoder* decoder, AsyncRunner* async = nullptr,
            LocalStoreOptions options = {})
        : ui(ui),
          store(folder, ui.poster(), viewNotices(view), projectCodec(), options),
          device(store),
          composer(ComposerServices{&view, &timers, nullptr, &device, async, decoder, nullptr}) {}

    // Starts the restore and pumps the UI queue until its callback has run. If it does not arrive,
    // the check fails and a default result is returned, so the caller does not read an empty
    // optional.
    RestoreResult restore() {
        std::optional<RestoreResult> result;
        restoreSavedProject(composer, store, [&](const RestoreResult& r) { result = r; });
        EXPECT_TRUE(ui.runUntil([&] { return result.has_value(); }));
        return result.value_or(RestoreResult{});
    }
    // The 450 ms wait after the last change, then its write.
    void autosave() {
        // Time moves in two steps to pin the delay from both sides: nothing one millisecond early,
        // and exactly one new revision when the wait is over. The revision goes up at once, but
        // the write ends later, so the status is awaited through the UI queue.
        const long long before = store.saveRevision();
        timers.advance(Composer::AUTOSAVE_DELAY_MS - 1);
        EXPECT_EQ(store.saveRevision(), before) << "saved before the wait was over";
        timers.advance(1);
        ASSERT_EQ(store.saveRevision(), before + 1);
        ASSERT_TRUE(ui.runUntil([&] { return view.saveStatus == "Tersimpan di perangkat"; }));
    }

    UiQueue& ui;
    FakeView view;
    ManualTimers timers;
    LocalStore store;
    LocalDeviceStore device;
    // Declared last because it is handed pointers to the view, the timers and the device. The
    // store in turn reports to the view, so the view has to stay above it.
    Composer composer;
};

// Validation gives every note a fresh id; everything else must survive.
Project withoutNoteIds(Project p) {
    // Works on the by-value copy, so the caller's project keeps its ids.
    for (auto& pattern : p.patterns)
        for (auto& list : pattern.notes)
            for (auto& note : list.notes) note.id.clear();
    return p;
}

class Restart : public ::testing::Test {
protected:
    // Messages in these tests are compared in Indonesian.
    void SetUp() override { setLanguage("id"); }

    // Opens a new run on the same data folder. The UI queue and decoder are shared between runs;
    // what else a run knows has to come from disk.
    std::unique_ptr<Session> start(AsyncRunner* async = nullptr, LocalStoreOptions options = {}) {
        return std::make_unique<Session>(data(), ui, decoder.get(), async, options);
    }
    std::filesystem::path data() const { return dir.path / "data"; }
    std::filesystem::path storeFile() const { return data() / "morvelle.audio.v2"; }
    // Queries the database file directly, so a check does not depend on the store under test.
    std::string sql(const std::string& query) { return sqlValue(storeFile(), query); }

    // Stores, as an earlier run would have, a project with a track for each
    // of `count` short samples, and the audio of all but those in `lost`.
    Project storeWithSamples(int count, const std::vector<int>& lost = {}) {
        Project p = makeProject(false);
        p.name = "Night drive";
        // Keeps two of the starting tracks, so the total is 2 + count: with nine samples, 11
        // tracks.
        p.tracks.resize(2);
        KeyValues audio;
        for (int i = 0; i < count; ++i) {
            // Each sample is 441 frames longer than the one before, so no two have the same size
            // and mixed-up audio would show. The first has 2205 frames and 4454 bytes.
            const Bytes wav = wavBytes(2205 + 441 * i);  // 0.05 s and up
            const std::string id = "sample_take" + std::to_string(i);
            p.samples.push_back(SampleInfo{id, "take " + std::to_string(i), "take.wav", "audio/wav",
                                           static_cast<long long>(wav.size()), (2205 + 441 * i) / 44100.0, 60, true});
            p.tracks.push_back(makeTrack(p, id));
            // A lost sample keeps its record and its track; its audio alone is left out of the
            // write.
            if (std::find(lost.begin(), lost.end(), i) == lost.end()) audio.emplace_back(id, wav);
        }
        auto first = start();
        bool stored = false, saved = false;
        // The audio is handed over before the project, and just the project's save is awaited
        // below. The check on stored then shows that the earlier write had succeeded by that time.
        first->store.dbWrite(ObjectStore::Assets, std::move(audio), [&](WriteResult r) { stored = !r.error; });
        first->store.saveLocal(p, [&] { saved = true; });
        EXPECT_TRUE(ui.runUntil([&] { return saved; }));
        EXPECT_TRUE(stored);
        return p;
    }

    TempDir dir;
    UiQueue ui;  // outlives every run's store, whose worker posts into it
    std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
};

TEST_F(Restart, AnEditIsAutosavedAndRestoredByTheNextStart) {
    Project saved;
    {
        // The inner scope ends the first run, so its store is closed before the next run opens the
        // folder. The saved copy is declared outside to survive it.
        auto first = start();
        first->composer.renameProject("Night drive");
        first->composer.changeTempo(123);
        first->composer.toggleStep(first->composer.project().tracks[0].id, 3);
        first->autosave();
        saved = first->composer.project();
    }
    auto second = start();
    ASSERT_EQ(second->restore().kind, RestoreResult::Kind::Restored);
    EXPECT_EQ(withoutNoteIds(second->composer.project()), withoutNoteIds(saved));
    EXPECT_EQ(second->view.saveStatus, "Proyek terakhir dipulihkan");
    EXPECT_TRUE(second->view.toasts.empty());
    EXPECT_FALSE(second->composer.history().canUndo()) << "the restore is no undo step";
    // The restore selects the first track, just as the saved project orders them.
    EXPECT_EQ(second->composer.editor().selectedTrack, saved.tracks[0].id);
    EXPECT_EQ(second->timers.pending(), 0u) << "the restore schedules no autosave";
}

TEST_F(Restart, AnImportedSampleComesBackFromTheAssetStore) {
    ASSERT_NE(decoder, nullptr);
    const Bytes wav = wavBytes(11025);  // 0.25 s
    writeFile(dir / "cello.wav", wav);
    std::string id;
    {
        auto first = start();
        first->composer.importAudioFiles({{(dir / "cello.wav").string(), "cello.wav", "audio/wav"}},
                                         ImportOptions{false, 57});
        // The import finishes through the UI queue, so its samples can be read only after
        // importBusy() turns false.
        ASSERT_TRUE(first->ui.runUntil([&] { return !first->composer.importBusy(); }));
        ASSERT_EQ(first->composer.project().samples.size(), 1u) << first->view.sampleStatus;
        id = first->composer.project().samples[0].id;
        // Gives the sample a track, which lets the second run check that the track still refers to
        // it by the same id.
        first->composer.addTrack(id);
        first->autosave();
    }
    auto second = start();
    ASSERT_EQ(second->restore().kind, RestoreResult::Kind::Restored) << second->view.lastToast();
    const Project& p = second->composer.project();
    ASSERT_EQ(p.samples.size(), 1u);
    EXPECT_EQ(p.samples[0].id, id);
    EXPECT_EQ(p.samples[0].pitch, 57);
    EXPECT_FALSE(p.samples[0].drum);
    EXPECT_EQ(p.tracks.back().type, id);

    const SampleLibrary& library = second->composer.library();
    ASSERT_NE(library.asset(id), nullptr);
    EXPECT_EQ(*library.asset(id), wav);
    ASSERT_NE(library.buffer(id), nullptr);
    EXPECT_EQ(library.buffer(id)->frames(), 11025u);
    // The test tone is a 440 Hz sine at half volume. Frame 20 lies at about 1.254 radians, which
    // gives 0.5 * 0.950 = 0.475; checking a value away from zero shows that real audio came back
    // and not silence of the right length. The tolerance covers 16-bit rounding.
    EXPECT_NEAR(library.buffer(id)->channels[0][20], 0.5 * std::sin(2 * M_PI * 440.0 * 20 / 44100), 1e-3);
}

TEST_F(Restart, OneOfNineSamplesMissingRestoresTheProjectWithThatSampleSilent) {
    const Project stored = storeWithSamples(9, {4});
    auto second = start();
    const RestoreResult result = second->restore();
    ASSERT_EQ(result.kind, RestoreResult::Kind::Restored) << result.error;
    const Project& p = second->composer.project();
    EXPECT_EQ(p.name, "Night drive");
    EXPECT_EQ(p.samples, stored.samples);
    EXPECT_EQ(p.tracks.size(), 11u);
    EXPECT_EQ(second->view.saveStatus, "Proyek terakhir dipulihkan");
    EXPECT_EQ(second->view.toasts,
              std::vector<std::string>{"Sampel hilang: take 4. Buka proyek .tbq yang menyertakan audionya."});
    // The buffer must be there for each index but 4, the one whose audio was left out.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(second->composer.library().buffer("sample_take" + std::to_string(i)) != nullptr, i != 4) << i;
    EXPECT_TRUE(recoveryCopies(data()).empty()) << "nothing was lost, so nothing needs keeping";

    // The next autosave keeps every sample, the silent one too.
    second->composer.renameProject("Night drive 2");
    second->autosave();
    auto third = start();
    ASSERT_EQ(third->restore().kind, RestoreResult::Kind::Restored);
    EXPECT_EQ(third->composer.project().samples, stored.samples);
}

// A project whose stored record the restore refuses: a newer program's,
// here with nine samples. The recovery copy carries their audio: once its
// version is one this program reads, it opens with every sample.
TEST_F(Restart, ANewerProgramsProjectIsKeptWithItsSamplesBeforeTheDemoIsSaved) {
    const Project stored = storeWithSamples(9);
    // Changes the version in the database itself, after the run that wrote it has ended, so the
    // next start meets a record it does not accept.
    sqlOn(storeFile(), "UPDATE state SET value = replace(value, '\"version\":2', '\"version\":3')");
    auto second = start();
    EXPECT_EQ(second->restore().kind, RestoreResult::Kind::Failed);
    const auto copies = recoveryCopies(data());
    ASSERT_EQ(copies.size(), 1u);
    // Compares the name from its 18th character on: the part before is not fixed by this test, the
    // project's name and the extension are.
    EXPECT_EQ(copies[0].filename().string().substr(17), "-Night drive.tbq");
    EXPECT_EQ(second->view.lastToast(), "Format proyek Tembrel tidak valid. Proyek tersimpan yang tidak dapat "
                                        "dipulihkan disalin ke " + copies[0].string());
    second->composer.saveLocal();  // the demo, now that the stored project is kept
    ASSERT_TRUE(ui.runUntil([&] { return second->view.saveStatus == "Tersimpan di perangkat"; }));

    std::string text = fileContents(copies[0]);
    // 11 is the length of "version":3 with its quotes. If the text were not found, replace would
    // throw and the test would fail there.
    text.replace(text.find("\"version\":3"), 11, "\"version\":2");
    writeFile(dir / "copy.tbq", Bytes(text.begin(), text.end()));
    // An empty library and store of its own, so the audio of the opened project can come from
    // nowhere but the copy.
    SampleLibrary library;
    MemoryStore memory;
    const Project opened = openProjectFileHeadless((dir / "copy.tbq").string(), library, memory, decoder.get());
    EXPECT_EQ(opened.name, "Night drive");
    ASSERT_EQ(opened.samples.size(), 9u);
    EXPECT_EQ(memory.assets().size(), 9u);
    // The stored samples all differ in size, so equal sizes at each position also show that none
    // were swapped.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(opened.samples[i].bytes, stored.samples[i].bytes);
}

// Reading a stored project needs no room on the disk; what needs room and
// finds none says so in the product's words and keeps what is stored.
TEST_F(Restart, ANearlyFullDiskStillRestoresAProjectWithSamples) {
    // Made beforehand because a tmpfs is mounted on a directory that exists.
    std::filesystem::create_directories(data());
    // A file to open later, outside the small disk, with one sample.
    Project file = makeProject(false);
    const Bytes hit = wavBytes(4410);
    file.samples.push_back(SampleInfo{"sample_hit", "hit", "hit.wav", "audio/wav", static_cast<long long>(hit.size()),
                                      0.1, 60, true});
    // Embeds the audio in the project text. The callback returns a view of hit, which has to stay
    // alive during the call.
    const std::string fileText = writeProjectJson(file, [&](const SampleInfo&) {
        return std::optional<std::span<const std::uint8_t>>(hit);
    });
    writeFile(dir / "hit.tbq", Bytes(fileText.begin(), fileText.end()));

    // What happens on the small disk is gathered into one text and compared after the call. The
    // same text can carry the word SKIP when the disk could not be set up.
    const std::string report = inPrivateTmpfs(data(), 2, [&] {
        storeWithSamples(3);
        {
            // Fill what is left of the disk.
            std::ofstream filler(data() / "filler", std::ios::binary);
            // Writes blocks of 4096 bytes until the disk refuses one. The flush sends each block
            // to the file at once; when it fails, the stream goes bad and the next write ends the
            // loop.
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) filler.flush();
        }
        std::string out;
        auto second = start();
        const RestoreResult result = second->restore();
        out += "restore: " + std::string(result.kind == RestoreResult::Kind::Restored ? "restored" : "failed ") +
               result.error + "\n";
        out += "name: " + second->composer.project().name + "\n";
        out += "samples decoded: " + std::to_string(second->composer.library().size()) + "\n";

        second->composer.renameProject("edited");
        second->timers.advance(Composer::AUTOSAVE_DELAY_MS);
        // Waits until the status moves on from "saving", whatever comes next; success or failure
        // is read from the report.
        ui.runUntil([&] { return second->view.saveStatus != "Menyimpan di browser…"; });
        out += "autosave: " + second->view.saveStatus + "\n";
        // Looks for the old name in the database: a failed autosave must leave the earlier record
        // whole.
        const auto record = storedRecord(storeFile());
        out += "stored: " + std::string(record && record->find("Night drive") != std::string::npos ? "kept" : "lost") +
               "\n";

        // Counted before the open starts, so the wait below ends on a toast of that open and not
        // on an earlier one.
        const std::size_t toasts = second->view.toasts.size();
        second->composer.openProjectFile({(dir / "hit.tbq").string(), "hit.tbq", "application/octet-stream"});
        ui.runUntil([&] { return second->view.toasts.size() > toasts; });
        out += "open: " + second->view.lastToast() + "\n";
        return out;
    });
    // rfind from position 0 tests whether the text starts with "SKIP".
    if (report.rfind("SKIP", 0) == 0) TEMBREL_SKIP(report);
    EXPECT_EQ(report,
              "restore: restored\n"
              "name: Night drive\n"
              "samples decoded: 3\n"
              "autosave: Autosave gagal · gunakan Simpan\n"
              "stored: kept\n"
              "open: Gagal membuka proyek: Penyimpanan perangkat penuh. Kosongkan ruang disk, lalu coba lagi.\n");
}

// The restore held back on its samples' decoding: every road of an
// autosave and every agent call in that time leave the stored project
// alone, and the restored one is what is saved after.
TEST_F(Restart, NothingIsAutosavedAndNoAgentIsServedBeforeTheRestoreEnds) {
    storeWithSamples(1);
    const std::optional<std::string> before = storedRecord(storeFile());
    // Decoding tasks wait in this queue until the test drains it, which stops the restore at a
    // known point. It is declared before the session so that it outlives it.
    QueueAsync held;
    auto second = start(&held);
    std::optional<RestoreResult> result;
    restoreSavedProject(second->composer, second->store, [&](const RestoreResult& r) { result = r; });
    // Once a decoding task is queued, the record has been read and the restore is truly halfway.
    ASSERT_TRUE(ui.runUntil([&] { return !held.queue.empty(); }));

    EXPECT_TRUE(second->composer.restoring());
    // Both direct saves must still call back although they write nothing, or a caller waiting for
    // a save to end would hang.
    int ended = 0;
    second->composer.saveLocal([&] { ++ended; });
    second->composer.languageChanged();
    second->store.saveLocal(second->composer.project(), [&] { ++ended; });
    // Far more than the 450 ms autosave delay, so a timer set by one of the calls above would have
    // fired by now.
    second->timers.advance(10000);
    const JsonDocument none = parseUtf8Json("{}");
    const JsonDocument notes = parseUtf8Json(R"({"patternId":"x","trackId":"y","notes":[]})");
    // One tool that reads and one that edits: both are turned away with the same message, so an
    // agent neither sees nor changes the demo that stands in until the restore ends.
    for (const auto& [tool, args] : {std::pair{"read_music_project", &none}, {"replace_pattern_notes", &notes}}) {
        const AgentToolResult answer = runAgentTool(second->composer, tool, args->root());
        EXPECT_FALSE(answer.ok) << tool;
        EXPECT_EQ(answer.message, "Proyek tersimpan masih dipulihkan. Coba lagi sebentar lagi.") << tool;
    }
    ASSERT_TRUE(ui.runUntil([&] { return ended == 2; }));
    // Checked after both callbacks have come back, so a late write cannot slip past the
    // comparison.
    EXPECT_EQ(second->store.saveRevision(), 0);
    EXPECT_EQ(storedRecord(storeFile()), before);

    // Lets the decoding run; its result still travels through the UI queue, hence the wait that
    // follows.
    held.drain();
    ASSERT_TRUE(ui.runUntil([&] { return result.has_value(); }));
    ASSERT_EQ(result->kind, RestoreResult::Kind::Restored);
    EXPECT_FALSE(second->composer.restoring());
    EXPECT_TRUE(runAgentTool(second->composer, "read_music_project", none.root()).ok);
    second->composer.renameProject("Night drive, later");
    second->autosave();
    EXPECT_NE(storedRecord(storeFile())->find("Night drive, later"), std::string::npos);
}

// Another program holds the store at start-up. The restore says so and is
// tried again; it takes the demo's place only if nothing was changed,
// else the next autosave keeps it as a recovery copy.
struct Held {
    const char* name;
    bool edit;  // the person changes the demo before the lock goes
};

// Restart is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would add a second Test base.
class HeldAtStartUp : public Restart, public ::testing::WithParamInterface<Held> {};

TEST_P(HeldAtStartUp, TheStoredProjectIsRestoredLaterOrKept) {
    storeWithSamples(2);
    const std::optional<std::string> before = storedRecord(storeFile());
    // Taken after the stored project is complete and before the second run starts, so that run
    // meets the lock on its first read.
    HeldLock lock(storeFile());
    // A short busy timeout makes the store give up after 50 ms, so the test does not sit out the
    // normal wait.
    auto second = start(nullptr, {.database = {.busyTimeoutMs = 50}});
    const RestoreResult first = second->restore();
    EXPECT_EQ(first.error, "Penyimpanan perangkat sedang dipakai program lain. Coba lagi sebentar lagi.");
    EXPECT_EQ(second->view.saveStatus, "Autosave gagal dipulihkan");
    EXPECT_EQ(second->view.toasts, std::vector<std::string>{first.error});
    EXPECT_EQ(second->composer.project().name, "Midnight sketches");

    second->timers.advance(3000);  // a try while it is still held
    // A pending timer shows that this try has failed and set up another, so the retry does not
    // stop after one attempt.
    ASSERT_TRUE(ui.runUntil([&] { return second->timers.pending() > 0; })) << "tried once more";
    // The edit also starts the autosave delay, which ends within the 3000 ms advanced below.
    if (GetParam().edit) second->composer.renameProject("My demo");
    lock.release();
    // The lock is gone, so what was due now goes through: the next try puts the stored project in
    // place, or, after an edit, the autosave first copies it away and then saves the demo.
    second->timers.advance(3000);
    if (!GetParam().edit) {
        ASSERT_TRUE(ui.runUntil([&] { return second->composer.project().name == "Night drive"; }));
        EXPECT_EQ(second->view.saveStatus, "Proyek terakhir dipulihkan");
        EXPECT_EQ(second->composer.library().size(), 2u);
        EXPECT_FALSE(second->composer.history().canUndo());
        EXPECT_TRUE(recoveryCopies(data()).empty());
        return;
    }
    EXPECT_EQ(second->composer.project().name, "My demo");
    ASSERT_TRUE(ui.runUntil([&] { return second->view.saveStatus == "Tersimpan di perangkat"; }));
    const auto copies = recoveryCopies(data());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(second->view.lastToast(), "Proyek tersimpan yang tidak dapat dipulihkan disalin ke " + copies[0].string());
    std::string copy = fileContents(copies[0]);
    // The copy holds the project under its old name, and the "data" field is its embedded audio.
    EXPECT_NE(copy.find("\"name\":\"Night drive\""), std::string::npos);
    EXPECT_NE(copy.find("\"data\":"), std::string::npos);
    EXPECT_NE(storedRecord(storeFile()), before);
}

// Names the cases Untouched and Edited instead of by index; gtest accepts letters, digits and
// underscores there, so a Held name must keep to them.
INSTANTIATE_TEST_SUITE_P(Restart, HeldAtStartUp, ::testing::Values(Held{"Untouched", false}, Held{"Edited", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Restart, NothingStoredKeepsTheDemo) {
    auto run = start();
    EXPECT_EQ(run->restore().kind, RestoreResult::Kind::Nothing);
    EXPECT_EQ(run->composer.project().name, "Midnight sketches");
    EXPECT_EQ(run->view.saveStatus, "");
    EXPECT_TRUE(run->view.toasts.empty());
    // Ends the run first, so a write still on its way would be in the table by the time it is
    // counted. Starting on an empty folder must not store the demo by itself.
    run.reset();
    EXPECT_EQ(sql("SELECT count(*) FROM state"), "0");
}

}  // namespace
}  // namespace tembrel::testing
