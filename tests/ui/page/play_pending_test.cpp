// Play pressed while the output does not answer its open: the button shows
// the start waiting, a second press or Stop calls it off, the bound ends it
// with the message, and the window never stops answering. A device that
// answers at once shows no waiting.

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "music/transport/playback.h"
#include "page_fixture.h"
#include "tests/support/manual_output.h"
#include "tests/ui/page/watchdog.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::ui::testing {
namespace {

using tembrel::testing::ManualOutput;
using tembrel::testing::Watchdog;

constexpr qint64 STALL_MS = 100;

// The page with playback on stand-in devices, each opened off the UI thread
// and, while `hung`, never answering its open.
struct Rig {
    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    std::vector<std::shared_ptr<ManualOutput::Handle>> devices;
    bool hung = true;
    std::unique_ptr<Composer> composer;
    std::unique_ptr<music::Playback> playback;

    Rig() {
        setLanguage("en");
        composer = std::make_unique<Composer>(
            ComposerServices{.view = &ui, .timers = &timers, .playback = &ui.playbackProxy()});
        playback = std::make_unique<music::Playback>(
            timers, ui, ui, ui, [](std::string_view) { return nullptr; }, [this] {
                devices.push_back(std::make_shared<ManualOutput::Handle>());
                if (hung) devices.back()->openGate.shut();
                return std::make_unique<audio::AudioContextOpening>([device = devices.back()] {
                    return std::unique_ptr<audio::OutputStream>(std::make_unique<ManualOutput>(device));
                });
            });
        ui.attach({.composer = composer.get(),
                   .playback = playback.get(),
                   .storeFailure = "No device store in this rig",
                   .registerAgentTools = {}});
        ui.init();
        page().resize(1360, 860);
        page().show();
        QApplication::processEvents();
    }
    ~Rig() {
        for (auto& d : devices) d->openGate.open();
    }
    Page& page() { return *ui.page(); }
    QPushButton* play() { return page().play; }
    bool pendingLook() { return hasMark(play(), "pending"); }
};

class PlayPending : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_F(PlayPending, AHungOutputShowsTheWaitWhichAPressStopOrTheBoundEnds) {
    Rig rig;
    const QString before = rig.page().toast->text();
    Watchdog dog;

    // Pressed: the button offers to call the start off, and once the wait
    // is long enough to notice, shows it.
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    EXPECT_EQ(rig.play()->accessibleName(), "Pause");
    EXPECT_FALSE(rig.pendingLook());
    rig.timers.advance(PLAY_PENDING_MARK_MS);
    EXPECT_TRUE(rig.pendingLook());

    // Pressed again: called off, nothing to tell.
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    EXPECT_EQ(rig.play()->accessibleName(), "Play");
    EXPECT_FALSE(rig.pendingLook());

    // Stop calls it off too.
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    rig.timers.advance(PLAY_PENDING_MARK_MS);
    EXPECT_TRUE(rig.pendingLook());
    QTest::mouseClick(rig.page().stop, Qt::LeftButton);
    EXPECT_EQ(rig.play()->accessibleName(), "Play");
    EXPECT_FALSE(rig.pendingLook());
    rig.timers.advance(music::OPEN_LIMIT_MS);
    EXPECT_EQ(rig.page().toast->text(), before) << "a start called off is no failure";

    // Left alone, it ends in the bound with the message.
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    rig.timers.advance(music::OPEN_LIMIT_MS);
    EXPECT_EQ(rig.page().toast->text(), "No audio output is available. Check your sound device.");
    EXPECT_EQ(rig.play()->accessibleName(), "Play");
    EXPECT_FALSE(rig.pendingLook());
    QTest::qWait(30);
    EXPECT_LT(dog.longestGapMs(), STALL_MS);
    EXPECT_EQ(rig.devices.size(), 3u) << "each press after a called-off start opens afresh";
}

TEST_F(PlayPending, AnOutputThatAnswersAtOncePlaysWithoutTheWaitingLook) {
    Rig rig;
    rig.hung = false;
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    // The opening's threads answer while the timers stay short of the mark.
    for (double t = 0; t < PLAY_PENDING_MARK_MS - 10 && !rig.playback->transport().isPlaying(); t += 1) {
        QTest::qWait(2);
        rig.timers.advance(1);
    }
    ASSERT_TRUE(rig.playback->transport().isPlaying());
    EXPECT_EQ(rig.play()->accessibleName(), "Pause");
    rig.timers.advance(2 * PLAY_PENDING_MARK_MS);
    EXPECT_FALSE(rig.pendingLook());
    QTest::mouseClick(rig.play(), Qt::LeftButton);
    EXPECT_EQ(rig.play()->accessibleName(), "Play");
}

}  // namespace
}  // namespace tembrel::ui::testing
