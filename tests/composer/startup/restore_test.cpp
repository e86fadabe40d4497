// The composer on the SQLite device store across a restart: what the
// autosave writes, the next start restores, samples' audio included.

#include <gtest/gtest.h>

#include "music/samples/platform_decoder.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/ops/device_store.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

// One run of the program on a data folder: its store, the composer on it,
// and the view both report to.
struct Session {
    Session(const std::filesystem::path& folder, UiQueue& ui, AudioDecoder* decoder)
        : ui(ui),
          store(folder, ui.poster(), viewNotices(view), projectCodec()),
          device(store),
          composer(ComposerServices{&view, &timers, nullptr, &device, nullptr, decoder, nullptr}) {}

    RestoreResult restore() {
        std::optional<RestoreResult> result;
        restoreSavedProject(composer, store, [&](const RestoreResult& r) { result = r; });
        EXPECT_TRUE(ui.runUntil([&] { return result.has_value(); }));
        return result.value_or(RestoreResult{});
    }
    // The 450 ms wait after the last change, then its write.
    void autosave() {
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
    Composer composer;
};

// Validation gives every note a fresh id; everything else must survive.
Project withoutNoteIds(Project p) {
    for (auto& pattern : p.patterns)
        for (auto& list : pattern.notes)
            for (auto& note : list.notes) note.id.clear();
    return p;
}

class Restart : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("id"); }

    std::unique_ptr<Session> start() { return std::make_unique<Session>(dir.path / "data", ui, decoder.get()); }
    std::string sql(const std::string& query) { return sqlValue(dir.path / "data" / "morvelle.audio.v2", query); }

    TempDir dir;
    UiQueue ui;  // outlives every run's store, whose worker posts into it
    std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
};

TEST_F(Restart, AnEditIsAutosavedAndRestoredByTheNextStart) {
    Project saved;
    {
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
        ASSERT_TRUE(first->ui.runUntil([&] { return !first->composer.importBusy(); }));
        ASSERT_EQ(first->composer.project().samples.size(), 1u) << first->view.sampleStatus;
        id = first->composer.project().samples[0].id;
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
    EXPECT_NEAR(library.buffer(id)->channels[0][20], 0.5 * std::sin(2 * M_PI * 440.0 * 20 / 44100), 1e-3);
}

TEST_F(Restart, MissingSampleAudioFailsTheRestoreAndLeavesTheDemo) {
    Project stored = makeProject(false);
    stored.name = "Lost takes";
    stored.samples.push_back(SampleInfo{"sample_gone", "hit", "hit.wav", "audio/wav", 44, 0.5, 60, true});
    stored.tracks[0].type = "sample_gone";
    {
        auto first = start();
        bool ended = false;
        first->store.saveLocal(stored, [&] { ended = true; });
        ASSERT_TRUE(ui.runUntil([&] { return ended; }));
    }
    const std::string before = sql("SELECT hex(value) FROM state");

    auto second = start();
    const RestoreResult result = second->restore();
    const std::string message = "Sampel hilang: hit. Buka proyek .tbq yang menyertakan audionya.";
    EXPECT_EQ(result.kind, RestoreResult::Kind::Failed);
    EXPECT_EQ(result.error, message);
    EXPECT_EQ(second->view.saveStatus, "Autosave gagal dipulihkan");
    EXPECT_EQ(second->view.toasts, std::vector<std::string>{message});
    EXPECT_EQ(second->composer.project().name, "Midnight sketches");
    EXPECT_EQ(second->composer.library().size(), 0u);
    EXPECT_EQ(sql("SELECT hex(value) FROM state"), before) << "the failure erased or rewrote the stored project";
    EXPECT_EQ(sql("SELECT count(*) FROM assets"), "0");

    // The next autosave (the window hidden) stores the demo in its place.
    bool saved = false;
    second->composer.saveLocal([&] { saved = true; });
    ASSERT_TRUE(ui.runUntil([&] { return saved; }));
    EXPECT_NE(sql("SELECT value FROM state").find("\"name\":\"Midnight sketches\""), std::string::npos);
}

TEST_F(Restart, NothingStoredKeepsTheDemo) {
    auto run = start();
    EXPECT_EQ(run->restore().kind, RestoreResult::Kind::Nothing);
    EXPECT_EQ(run->composer.project().name, "Midnight sketches");
    EXPECT_EQ(run->view.saveStatus, "");
    EXPECT_TRUE(run->view.toasts.empty());
    run.reset();
    EXPECT_EQ(sql("SELECT count(*) FROM state"), "0");
}

}  // namespace
}  // namespace tembrel::testing
