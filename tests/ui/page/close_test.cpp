// The person closes the window: when the close's autosave could not store
// the project and its latest changes are stored nowhere else, the window
// comes back and asks; otherwise it closes as it always has. A signal, the
// session and a close before the restore has ended never ask.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "composer/i18n/message_keys.h"
#include "composer/ops/device_store.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/store/store_support.h"
#include "tests/ui/page/page_fixture.h"
#include "ui/adapters/qt_timers.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::ui::testing {
namespace {

using tembrel::testing::FakeSaver;
using tembrel::testing::HeldLock;
using tembrel::testing::ScratchDir;

enum class Store {
    Works,
    Refuses,      // every write refused, as on a full disk
    HeldTooLong,  // another program's lock outlasts the close's wait
    Unavailable,  // the database cannot be opened
    None,         // no store could be made
};

// Where the store keeps its file: a plain file in its place when it is to
// be unavailable.
std::filesystem::path dataFolder(const std::filesystem::path& folder, Store kind) {
    if (kind != Store::Unavailable) return folder;
    std::ofstream(folder / "file") << "not a folder";
    return folder / "file";
}

// The page on a real store in `folder`, started.
struct Closing {
    Closing(const std::filesystem::path& folder, Store kind)
        : kind(kind),
          store(kind == Store::None ? nullptr
                                    : std::make_unique<LocalStore>(dataFolder(folder, kind), uiPoster(qApp),
                                                                   viewNotices(ui), tembrel::testing::projectCodec())),
          device(store ? std::make_unique<LocalDeviceStore>(*store) : nullptr),
          composer(ComposerServices{.view = &ui, .timers = &timers, .store = device.get(), .saver = &saver}) {
        ui.attach({.composer = &composer, .store = store.get(), .storeFailure = {}, .registerAgentTools = {}});
        ui.page()->resize(1360, 860);
        ui.init([this] { ready = true; });
        EXPECT_TRUE(QTest::qWaitFor([this] { return ready; }, 10000));
    }
    // The store's answers still on their way reach the page: they come
    // before it goes.
    ~Closing() {
        lock.reset();
        if (!store) return;
        bool answered = false;
        store->dbRead(ObjectStore::State, "", [&](ReadResult) { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    }
    // What the store is like when the window closes.
    void beforeClose() {
        if (kind == Store::Refuses)
            tembrel::testing::sqlOn(store->file(),
                                    "CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON state "
                                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
        if (kind == Store::HeldTooLong) lock.emplace(store->file());
    }
    // The person's close, until it has closed or asked.
    void closeByPerson() {
        beforeClose();
        ui.pageClosing([this] { ++closed; }, [this](bool asking) { asks.push_back(asking); });
        if (kind == Store::HeldTooLong) timers.advance(2000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return closed || !asks.empty(); }, 10000));
    }
    void edit(const char* name) { composer.renameProject(name); }
    void saveFile() {
        bool saved = false;
        composer.saveProjectFile([&] { saved = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return saved; }, 10000));
        ASSERT_EQ(saver.files.size(), 1u);
    }
    bool asking() const { return ui.page()->confirmDialog->isOpen(); }
    QPushButton* button(const QString& text) const {
        for (auto* b : ui.page()->confirmDialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    Store kind;
    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    FakeSaver saver;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<LocalDeviceStore> device;
    Composer composer;
    std::optional<HeldLock> lock;
    bool ready = false;
    int closed = 0;
    std::vector<bool> asks;
};

class CloseQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        setLanguage("id");
    }
    void TearDown() override { setLanguage("en"); }
    ScratchDir dir;
};

enum class Work { Unsaved, SavedAsFile, Untouched };

TEST_F(CloseQuestion, AsksOnlyWhenTheCloseWouldLoseChanges) {
    const struct {
        Store store;
        Work work;
        bool asks;
    } rows[] = {
        {Store::Works, Work::Unsaved, false},       {Store::Works, Work::SavedAsFile, false},
        {Store::Works, Work::Untouched, false},     {Store::Refuses, Work::Unsaved, true},
        {Store::Refuses, Work::SavedAsFile, false}, {Store::Refuses, Work::Untouched, false},
        {Store::HeldTooLong, Work::Unsaved, true},  {Store::HeldTooLong, Work::SavedAsFile, false},
        {Store::HeldTooLong, Work::Untouched, false}, {Store::Unavailable, Work::Unsaved, true},
        {Store::Unavailable, Work::SavedAsFile, false}, {Store::Unavailable, Work::Untouched, false},
        {Store::None, Work::Unsaved, true},         {Store::None, Work::SavedAsFile, false},
        {Store::None, Work::Untouched, false},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(row);
        const std::filesystem::path folder = dir.path() / std::to_string(row++);
        std::filesystem::create_directory(folder);
        Closing page(folder, r.store);
        if (r.work != Work::Untouched) page.edit("Lagu terakhir");
        if (r.work == Work::SavedAsFile) page.saveFile();
        page.closeByPerson();

        EXPECT_EQ(page.closed, r.asks ? 0 : 1);
        EXPECT_EQ(page.asks, r.asks ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(page.asking(), r.asks);
        if (r.asks) {
            EXPECT_EQ(page.ui.page()->confirmDialog->title()->text().toStdString(), CLOSE_UNSAVED_TITLE);
            EXPECT_EQ(page.ui.page()->projectName->text(), "Lagu terakhir");
        }
        if (r.store == Store::Works && r.work != Work::Untouched) {
            EXPECT_NE(tembrel::testing::storedRecord(page.store->file())->find("Lagu terakhir"), std::string::npos);
        }
    }
}

TEST_F(CloseQuestion, ContinueClosesAndCancelKeepsTheWindowAndTheProject) {
    Closing page(dir.path(), Store::Refuses);
    page.edit("Lagu terakhir");
    page.closeByPerson();
    ASSERT_TRUE(page.asking());

    // Cancel: the window stays, usable, with the project as it was.
    ASSERT_TRUE(page.button("Batal"));
    QTest::mouseClick(page.button("Batal"), Qt::LeftButton);
    EXPECT_FALSE(page.asking());
    EXPECT_EQ(page.asks, (std::vector<bool>{true, false}));
    EXPECT_EQ(page.closed, 0);
    EXPECT_FALSE(page.ui.page()->inert());
    EXPECT_EQ(page.composer.project().name, "Lagu terakhir");
    page.edit("Lagu terakhir, lagi");
    EXPECT_EQ(page.ui.page()->projectName->text(), "Lagu terakhir, lagi");

    // Closed again: asked again; Continue closes.
    page.asks.clear();
    page.closeByPerson();
    ASSERT_TRUE(page.asking());
    QTest::mouseClick(page.button("Lanjutkan"), Qt::LeftButton);
    EXPECT_EQ(page.closed, 1);
    EXPECT_FALSE(page.asking());
    EXPECT_EQ(page.asks, (std::vector<bool>{true, false}));
}

TEST_F(CloseQuestion, ANewerQuestionOrAnEndFromOutsideTakesTheQuestionAway) {
    Closing page(dir.path(), Store::Refuses);
    page.edit("Lagu terakhir");
    page.closeByPerson();
    ASSERT_TRUE(page.asking());

    // A later start's file, asking to replace the project: the window stays.
    page.composer.newProject();
    EXPECT_EQ(page.asks, (std::vector<bool>{true, false}));
    EXPECT_EQ(page.ui.page()->confirmDialog->title()->text(), "Buat proyek baru?");
    page.ui.page()->confirmDialog->close();

    // A signal while the question is up: it goes, and the close ends
    // without asking.
    page.asks.clear();
    page.closeByPerson();
    ASSERT_TRUE(page.asking());
    int ended = 0;
    page.ui.pageClosing([&] { ++ended; });
    EXPECT_FALSE(page.asking());
    EXPECT_EQ(page.asks, (std::vector<bool>{true, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    EXPECT_EQ(page.closed, 0) << "the question's Continue ran";
}

TEST_F(CloseQuestion, AClosePendingWhenASignalComesEndsWithoutAsking) {
    Closing page(dir.path(), Store::HeldTooLong);
    page.edit("Lagu terakhir");
    page.beforeClose();
    page.ui.pageClosing([&] { ++page.closed; }, [&](bool asking) { page.asks.push_back(asking); });
    int ended = 0;
    page.ui.pageClosing([&] { ++ended; });
    page.timers.advance(2000);
    EXPECT_EQ(page.closed, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(page.asks.empty());
}

TEST_F(CloseQuestion, BeforeTheRestoreEndsTheCloseNeitherSavesNorAsks) {
    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    LocalStore store(dir.path(), uiPoster(qApp), viewNotices(ui), tembrel::testing::projectCodec());
    LocalDeviceStore device(store);
    Composer composer(ComposerServices{.view = &ui, .timers = &timers, .store = &device});
    ui.attach({.composer = &composer, .store = &store, .storeFailure = {}, .registerAgentTools = {}});
    bool ready = false;
    ui.init([&] { ready = true; });
    ASSERT_FALSE(ready);
    composer.renameProject("Terlalu awal");
    bool closed = false, asked = false;
    ui.pageClosing([&] { closed = true; }, [&](bool) { asked = true; });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
}

}  // namespace
}  // namespace tembrel::ui::testing
