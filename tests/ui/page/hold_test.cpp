// Hold-to-delete with real touch and pen input on the page, on timers that
// move only when told: the 550 ms, the 8 px tolerance, the swallowed lift,
// and the holds that go void.

#include <QPointingDevice>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include "composer/agent/agent_tools.h"
#include "page_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/hold_delete.h"
#include "ui/views/hold_ring.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui::testing {
namespace {

QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

QPointingDevice* pen() {
    static QPointingDevice* device = [] {
        auto* d = new QPointingDevice("test pen", 2, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
        QWindowSystemInterface::registerInputDevice(d);
        // Qt itself repeats a tablet event no widget took as a mouse event,
        // as it does on platforms that do not send both.
        QWindowSystemInterfacePrivate::TabletEvent::platformSynthesizesMouse = false;
        return d;
    }();
    return device;
}

// The pen at a point of a widget, as the window system reports it: Qt
// offers it as a tablet event and, when nothing takes that, as a mouse event.
void penAt(QWidget* w, QPoint at, Qt::MouseButtons buttons) {
    QWindow* window = w->window()->windowHandle();
    const QPointF global = w->mapToGlobal(QPointF(at));
    QWindowSystemInterface::handleTabletEvent(window, pen(), window->mapFromGlobal(global), global, buttons,
                                              buttons ? 0.6 : 0, 0, 0, 0, 0, 0);
    QWindowSystemInterface::flushWindowSystemEvents();
    QApplication::processEvents();
}

class Hold : public ::testing::Test {
protected:
    Hold() {
        rig.page().resize(1360, 600);
        rig.page().show();
        QApplication::processEvents();
    }
    // A clip, scrolled into the (offscreen) screen.
    QPushButton* clip(int index) {
        for (QPushButton* b : rig.page().findChildren<QPushButton*>())
            if (b->property("cls").toString() == "clip" && b->property("dataClip").toInt() == index && !b->isHidden()) {
                rig.page().ensureShown(b);
                QApplication::processEvents();
                return b;
            }
        return nullptr;
    }
    // A finger down on a widget, at a point of it.
    void touchDown(QWidget* w, QPoint at) {
        QTest::touchEvent(w, touchScreen()).press(0, at, w);
        QApplication::processEvents();
    }
    void touchMove(QWidget* w, QPoint at) {
        QTest::touchEvent(w, touchScreen()).move(0, at, w);
        QApplication::processEvents();
    }
    void touchUp(QWidget* w, QPoint at) {
        QTest::touchEvent(w, touchScreen()).release(0, at, w);
        QApplication::processEvents();
    }
    // The first note, scrolled into the (offscreen) screen; clear of its
    // resize handle.
    QPoint noteCentre() {
        PianoRoll* roll = rig.page().piano;
        rig.page().ensureShown(roll);
        roll->ensureVisible(0, roll->grid()->noteBlock(0).center().y(), 0, 30);
        QApplication::processEvents();
        const QPoint at = roll->grid()->noteBlock(0).center() - QPoint(6, 0);
        EXPECT_EQ(roll->hitTest(roll->grid()->mapTo(roll, at)).kind, PianoHit::Kind::Note);
        return at;
    }
    bool hasNote(const std::string& id) {
        for (const auto& n : rig.page().piano->data().notes)
            if (n.id == id) return true;
        return false;
    }

    bool app_ = (ensureApp(), true);
    PageRig rig{"en"};
};

TEST_F(Hold, ATouchHeld550msOnAClipDeletesItAndItsLiftSelectsNothing) {
    const std::size_t clips = rig.composer->project().song.size();
    const std::string selected = rig.composer->editor().selectedPattern;
    QPushButton* second = clip(2);  // Pattern B
    ASSERT_TRUE(second);
    touchDown(second, second->rect().center());
    ASSERT_TRUE(rig.ui.holdDelete()->pending());
    ASSERT_TRUE(rig.views().clipHoldRing());
    rig.timers.advance(549);
    EXPECT_EQ(rig.composer->project().song.size(), clips);
    rig.timers.advance(1);
    EXPECT_EQ(rig.composer->project().song.size(), clips - 1);
    EXPECT_EQ(rig.page().toast->text(), "Section deleted");
    touchUp(second, second->rect().center());
    EXPECT_EQ(rig.composer->editor().selectedPattern, selected) << "the lift chose no clip";
    EXPECT_FALSE(second->isDown()) << "the button in its place is not left pressed";
    EXPECT_EQ(rig.page().toast->text(), "Section deleted");
}

TEST_F(Hold, ShorterOrMovedHoldsDeleteNothing) {
    const std::size_t clips = rig.composer->project().song.size();
    QPushButton* first = clip(0);
    // 549 ms, then the lift: a tap that selects the clip.
    touchDown(first, first->rect().center());
    rig.timers.advance(549);
    touchUp(first, first->rect().center());
    rig.timers.advance(600);
    EXPECT_EQ(rig.composer->project().song.size(), clips);
    EXPECT_EQ(rig.page().toast->text(), "Section 1 selected");

    // 9 px of movement cancels; 8 px does not.
    touchDown(first, first->rect().center());
    touchMove(first, first->rect().center() + QPoint(9, 0));
    EXPECT_FALSE(rig.ui.holdDelete()->pending());
    EXPECT_FALSE(rig.views().clipHoldRing());
    rig.timers.advance(600);
    touchUp(first, first->rect().center() + QPoint(9, 0));
    EXPECT_EQ(rig.composer->project().song.size(), clips);

    touchDown(first, first->rect().center());
    touchMove(first, first->rect().center() + QPoint(8, 0));
    EXPECT_TRUE(rig.ui.holdDelete()->pending());
    rig.timers.advance(550);
    EXPECT_EQ(rig.composer->project().song.size(), clips - 1);
    touchUp(first, first->rect().center() + QPoint(8, 0));
}

TEST_F(Hold, ATouchHeldOnANoteDeletesItInOneStep) {
    const std::string id = rig.page().piano->data().notes.front().id;
    const auto depth = rig.composer->history().undoDepth();
    PianoGrid* grid = rig.page().piano->grid();
    const QPoint at = noteCentre();
    touchDown(grid, at);
    ASSERT_TRUE(rig.page().piano->holdRing()) << "the press marks the held note";
    rig.timers.advance(550);
    EXPECT_FALSE(hasNote(id));
    EXPECT_EQ(rig.page().toast->text(), "Note deleted");
    touchUp(grid, at);
    EXPECT_EQ(rig.composer->history().undoDepth(), depth + 1);
    EXPECT_FALSE(hasNote(id)) << "the lift commits nothing";
}

TEST_F(Hold, APenHeldOnANoteDeletesItToo) {
    const std::string id = rig.page().piano->data().notes.front().id;
    const auto depth = rig.composer->history().undoDepth();
    PianoGrid* grid = rig.page().piano->grid();
    const QPoint at = noteCentre();
    // Where the platform sends its own mouse events for a pen (X11 does,
    // from the core pointer), the tablet press alone must start the hold.
    pen();
    QWindowSystemInterfacePrivate::TabletEvent::platformSynthesizesMouse = true;
    penAt(grid, at, Qt::LeftButton);
    QWindowSystemInterfacePrivate::TabletEvent::platformSynthesizesMouse = false;
    ASSERT_TRUE(rig.ui.holdDelete()->pending());
    rig.timers.advance(550);
    EXPECT_FALSE(hasNote(id));
    penAt(grid, at, Qt::NoButton);
    EXPECT_FALSE(rig.ui.holdDelete()->pending());
    EXPECT_EQ(rig.page().toast->text(), "Note deleted");
    EXPECT_EQ(rig.composer->history().undoDepth(), depth + 1) << "the lift commits nothing";
}

TEST_F(Hold, AHoldGoesVoidWhenTheProjectOrTheSelectionChanges) {
    const std::string id = rig.page().piano->data().notes.front().id;
    PianoGrid* grid = rig.page().piano->grid();
    // Undo replaces the project record: the hold is void.
    QTest::mouseClick(rig.page().bpmUp, Qt::LeftButton);
    QPoint at = noteCentre();
    touchDown(grid, at);
    rig.composer->restoreHistory(true);
    rig.timers.advance(600);
    touchUp(grid, at);
    EXPECT_TRUE(hasNote(id));

    // Another pattern chosen during the hold (song playback does that).
    at = noteCentre();
    touchDown(grid, at);
    const std::string other = rig.composer->project().patterns[1].id;
    const std::string back = rig.composer->editor().selectedPattern;
    rig.composer->choosePattern(other);
    rig.timers.advance(600);
    rig.composer->choosePattern(back);
    EXPECT_TRUE(hasNote(id));

    // An agent's write of the same notes: the selection stays, the project
    // object does not.
    at = noteCentre();
    touchDown(grid, at);
    const Composer& c = *rig.composer;
    std::string notesJson;
    for (const Note& n : *pattern(c.project(), c.editor()).find(track(c.project(), c.editor()).id))
        notesJson += std::string(notesJson.empty() ? "" : ",") + R"({"step":)" + std::to_string(n.step) + R"(,"pitch":)" +
                     std::to_string(n.pitch) + R"(,"length":)" + std::to_string(n.length) + R"(,"velocity":0.5})";
    const JsonDocument args = parseJson(R"({"patternId":")" + c.editor().selectedPattern + R"(","trackId":")" +
                                        c.editor().selectedTrack + R"(","notes":[)" + notesJson + "]}");
    ASSERT_TRUE(runAgentTool(*rig.composer, "replace_pattern_notes", args.root()).ok);
    const std::size_t notes = rig.page().piano->data().notes.size();
    rig.timers.advance(600);
    touchUp(grid, at);
    EXPECT_EQ(rig.page().piano->data().notes.size(), notes) << "the held note stays";
}

TEST_F(Hold, AMouseHoldIsNoHoldAndAPendingHoldKeepsContextMenusFromDeleting) {
    PianoGrid* grid = rig.page().piano->grid();
    const QPoint at = noteCentre();
    QTest::mousePress(grid, Qt::LeftButton, {}, at);
    EXPECT_FALSE(rig.ui.holdDelete()->pending());
    QTest::mouseRelease(grid, Qt::LeftButton, {}, at);

    const std::string id = rig.page().piano->data().notes.front().id;
    touchDown(grid, at);
    ASSERT_TRUE(rig.ui.holdDelete()->isTouchContextMenu());
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &menu);
    EXPECT_TRUE(hasNote(id)) << "a long press's menu never deletes";
    rig.ui.holdDelete()->cancelHoldDelete();
    EXPECT_FALSE(rig.page().piano->holdRing());
    touchUp(grid, at);
}

}  // namespace
}  // namespace tembrel::ui::testing

namespace tembrel::ui::testing {
namespace {

// A finger or a pen writes notes as the mouse does: the touch or tablet
// events and the mouse events Qt makes from them must act once.
enum class Pointer { Finger, Pen };

class Writing : public Hold, public ::testing::WithParamInterface<Pointer> {
protected:
    void down(QWidget* w, QPoint at) { GetParam() == Pointer::Pen ? penAt(w, at, Qt::LeftButton) : touchDown(w, at); }
    void move(QWidget* w, QPoint at) { GetParam() == Pointer::Pen ? penAt(w, at, Qt::LeftButton) : touchMove(w, at); }
    void up(QWidget* w, QPoint at) { GetParam() == Pointer::Pen ? penAt(w, at, Qt::NoButton) : touchUp(w, at); }
};

TEST_P(Writing, OnEmptyGridCreatesANoteThatTheDragMovesAsOneStepAndATapOnlySelects) {
    PianoRoll* roll = rig.page().piano;
    PianoGrid* grid = roll->grid();
    const Composer& c = *rig.composer;
    auto notes = [&] { return pattern(c.project(), c.editor()).find(track(c.project(), c.editor()).id); };
    const std::size_t count = notes()->size();
    const auto depth = c.history().undoDepth();
    const double unit = static_cast<double>(grid->width()) / roll->data().length;
    rig.page().ensureShown(roll);
    roll->ensureVisible(0, 9, 0, 30);  // the top row: pitch 72 at octave 3
    QApplication::processEvents();
    const QPoint from(static_cast<int>(std::lround(10.5 * unit)), 9);
    ASSERT_EQ(roll->hitTest(grid->mapTo(roll, from)).kind, PianoHit::Kind::Grid);

    down(grid, from);
    EXPECT_FALSE(rig.ui.holdDelete()->pending()) << "empty grid holds nothing";
    move(grid, from + QPoint(static_cast<int>(2 * unit), 0));
    up(grid, from + QPoint(static_cast<int>(2 * unit), 0));
    ASSERT_EQ(notes()->size(), count + 1);
    const Note made = notes()->back();
    EXPECT_EQ(made.step, 12);
    EXPECT_EQ(made.pitch, 72);
    EXPECT_EQ(c.history().undoDepth(), depth + 1);

    // A tap on it: focused, nothing changed.
    const Project before = c.project();
    const QPoint on = grid->mapFrom(roll, roll->noteRect(made.id).center()) - QPoint(4, 0);
    down(grid, on);
    up(grid, on);
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(c.history().undoDepth(), depth + 1);
    EXPECT_EQ(c.editor().focusedNote, made.id);
}

INSTANTIATE_TEST_SUITE_P(Pointers, Writing, ::testing::Values(Pointer::Finger, Pointer::Pen),
                         [](const auto& info) { return info.param == Pointer::Pen ? "Pen" : "Finger"; });

}  // namespace
}  // namespace tembrel::ui::testing
