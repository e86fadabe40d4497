// Start-up's restore seen from the window: a close, a minimise or a
// language change while it runs leaves the stored project alone, the
// agents' endpoint opens only after it, and a store that another program
// holds never stalls the page.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "composer/model/factory.h"
#include "composer/ops/device_store.h"
#include "music/samples/platform_decoder.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/composer/store/store_support.h"
#include "tests/ui/page/page_fixture.h"
#include "tests/ui/page/watchdog.h"
#include "ui/adapters/qt_timers.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::ui::testing {
namespace {

using tembrel::testing::HeldLock;
using tembrel::testing::QueueAsync;
using tembrel::testing::ScratchDir;
using tembrel::testing::StoreRig;
using tembrel::testing::storedRecord;
using tembrel::testing::Watchdog;

// A project with one sample, stored by an earlier run.
void storeEarlier(const std::filesystem::path& folder) {
    Project p = tembrel::makeProject(false);
    p.name = "Night drive";
    const Bytes wav = tembrel::testing::wavBytes(2205);
    p.samples.push_back(SampleInfo{"sample_take", "take", "take.wav", "audio/wav", static_cast<long long>(wav.size()),
                                   0.05, 60, true});
    p.tracks.push_back(tembrel::makeTrack(p, "sample_take"));
    StoreRig earlier(folder);
    KeyValues audio;
    audio.emplace_back("sample_take", wav);
    bool stored = false;
    earlier.store.dbWrite(ObjectStore::Assets, std::move(audio), [&](WriteResult r) { stored = !r.error; });
    earlier.save(p);
    ASSERT_TRUE(stored);
}

// The page on a real store, with the composer's work off the UI thread
// held back when `async` is given. onStatus hears each status line as the
// store sets it.
struct StartUp {
    StartUp(const std::filesystem::path& folder, AsyncRunner* async, LocalStoreOptions options = {})
        : store(folder, uiPoster(qApp), notices(), tembrel::testing::projectCodec(), options),
          device(store),
          composer(ComposerServices{.view = &ui, .timers = &timers, .store = &device, .async = async,
                                    .decoder = decoder.get()}) {
        ui.attach({.composer = &composer, .store = &store, .registerAgentTools = [this] {
                       agentsOpened = true;
                       restoringWhenOpened = composer.restoring();
                   }});
    }
    void start() {
        ui.init([this] { ready = true; });
    }
    StoreNotices notices() {
        StoreNotices shown = viewNotices(ui);
        return {[this, shown](const std::string& key) {
                    if (onStatus) onStatus(key);
                    shown.status(key);
                },
                shown.toast};
    }
    QString projectName() const { return ui.page()->projectName->text(); }
    // Waits until every request made of the store so far has been answered.
    void drainStore() {
        bool answered = false;
        store.dbRead(ObjectStore::State, "", [&](ReadResult) { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    }

    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
    std::function<void(const std::string&)> onStatus;
    LocalStore store;
    LocalDeviceStore device;
    Composer composer;
    bool ready = false, agentsOpened = false, restoringWhenOpened = true;
};

class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        setLanguage("id");
        storeEarlier(dir.path());
    }
    void TearDown() override { setLanguage("en"); }
    std::filesystem::path file() const { return Database::fileIn(dir.path()); }
    ScratchDir dir;
};

// The UI thread is watched where the store is at work; start-up's own
// drawing of the page, before and after the restore, is not the store's.
TEST_F(Restore, ClosingWhileTheRestoreRunsKeepsTheStoredProject) {
    const std::optional<std::string> before = storedRecord(file());
    QueueAsync held;  // the sample's decoding waits for the test
    StartUp run(dir.path(), &held);
    run.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.queue.empty(); }, 10000));
    EXPECT_TRUE(run.ui.page()->inert());
    EXPECT_EQ(run.projectName(), "Midnight sketches");
    EXPECT_FALSE(run.agentsOpened);

    {
        Watchdog watchdog;
        run.ui.pageHidden(true);
        run.ui.languageChanged();
        bool closed = false;
        run.ui.pageClosing([&] { closed = true; });
        EXPECT_TRUE(closed) << "a close that saves nothing answers at once";
        run.drainStore();
        RecordProperty("longest_ui_gap_ms_held", static_cast<int>(watchdog.longestGapMs()));
        EXPECT_LT(watchdog.longestGapMs(), 100);
    }
    EXPECT_EQ(storedRecord(file()), before) << "the demo was stored over the project";

    held.drain();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.ready; }, 10000));
    EXPECT_EQ(run.projectName(), "Night drive");
    EXPECT_TRUE(run.agentsOpened);
    EXPECT_FALSE(run.restoringWhenOpened) << "agents reached the demo";
    EXPECT_FALSE(run.ui.page()->inert());

    run.composer.renameProject("Night drive, later");
    Watchdog watchdog;
    bool closed = false;
    run.ui.pageClosing([&] { closed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000));
    EXPECT_NE(storedRecord(file())->find("Night drive, later"), std::string::npos);
    RecordProperty("longest_ui_gap_ms_close", static_cast<int>(watchdog.longestGapMs()));
    EXPECT_LT(watchdog.longestGapMs(), 100);
}

TEST_F(Restore, AStoreHeldByAnotherProgramNeverStallsThePage) {
    HeldLock lock(file());
    StartUp run(dir.path(), nullptr, {.database = {.busyTimeoutMs = 300}});
    std::optional<qint64> waited;
    {
        // From the restore's start until the store gives up on the lock.
        Watchdog watchdog;
        run.onStatus = [&](const std::string&) {
            if (!waited) waited = watchdog.longestGapMs();
        };
        run.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.ready; }, 10000));
    }
    ASSERT_TRUE(waited);
    RecordProperty("longest_ui_gap_ms_restore", static_cast<int>(*waited));
    EXPECT_LT(*waited, 100);
    EXPECT_EQ(run.ui.page()->saveStatus->text(), "Autosave gagal dipulihkan");
    const QString inUse = "Penyimpanan perangkat sedang dipakai program lain. Coba lagi sebentar lagi.";
    EXPECT_EQ(run.ui.page()->toast->text(), inUse);
    EXPECT_EQ(run.projectName(), "Midnight sketches");

    {
        // An autosave that waits for the lock, then fails.
        Watchdog watchdog;
        bool ended = false;
        run.composer.saveLocal([&] { ended = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
        RecordProperty("longest_ui_gap_ms_autosave", static_cast<int>(watchdog.longestGapMs()));
        EXPECT_LT(watchdog.longestGapMs(), 100);
    }
    EXPECT_EQ(run.ui.page()->saveStatus->text(), "Autosave gagal · gunakan Simpan");

    lock.release();
    run.timers.advance(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.projectName() == "Night drive"; }, 10000));
    EXPECT_EQ(run.ui.page()->saveStatus->text(), "Proyek terakhir dipulihkan");
}

}  // namespace
}  // namespace tembrel::ui::testing
