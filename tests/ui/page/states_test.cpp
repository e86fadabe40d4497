// Visual states that live beside the views: the keyboard focus ring, the
// hold of a note or clip in motion and with reduced motion, and the blur
// behind dialogs.

#include <QGraphicsBlurEffect>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <optional>

#include "page_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/focus_ring.h"
#include "ui/views/hold_ring.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui::testing {
namespace {

// The tests here drive a shown page with real mouse, key and focus events, then read the state the
// rings and effects report, with a few grabbed pixels to confirm the drawing. The ring's geometry
// is compared in page coordinates, so a widget's rectangle is first mapped out of its own parent.
// The focus ring follows the kind of input, while hold rings last until the next redraw of their
// view. Holds animate in real time, so they need a true wait and not the rig's manual timers.
QRect onPage(Page& page, QWidget* w) { return QRect(w->mapTo(&page, QPoint(0, 0)), w->size()); }

// The rig is optional so that it can be built in the constructor's body: a plain member would
// create widgets before ensureApp had made the QApplication, which Qt does not allow.
class States : public ::testing::Test {
protected:
    States() {
        ensureApp();
        rig.emplace();
        rig->page().show();
        // Qt gives keyboard focus only to widgets in the active window, so without this the focus
        // checks could fail for want of activation.
        QApplication::setActiveWindow(&rig->page());
    }
    // Clearing the variable here and not at the end of the test that sets it means a failed
    // ASSERT, which returns early, cannot leak reduced motion into later tests.
    ~States() override { qunsetenv("TEMBREL_REDUCED_MOTION"); }
    Page& page() { return rig->page(); }
    std::optional<PageRig> rig;
};

TEST_F(States, TheFocusRingFollowsKeyboardFocusAndTextFieldsButNotClicks) {
    FocusRing* ring = page().focusRing;
    // The ring stands clear of its target by the gap and encloses it with its own width, so each
    // side moves out by the sum of both.
    const int out = FocusRing::GAP + FocusRing::WIDTH;

    page().play->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring->target(), page().play);
    EXPECT_EQ(ring->geometry(), onPage(page(), page().play).adjusted(-out, -out, out, out));
    // The accent, in the outline's middle.
    const QImage look = ring->grab().toImage();
    EXPECT_EQ(look.pixelColor(look.width() / 2, 1).name(), QColor::fromRgb(theme::ACCENT).name());

    // A click focuses the button but shows no ring.
    QTest::mouseClick(page().stop, Qt::LeftButton);
    // Focus is confirmed first; otherwise an empty target could just mean that the click never
    // reached the button.
    ASSERT_TRUE(page().stop->hasFocus());
    EXPECT_EQ(ring->target(), nullptr);

    // A text field shows it whatever brought focus there.
    page().projectName->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(ring->target(), page().projectName);

    // It moves with the field when the page scrolls under it.
    page().resize(1360, 600);
    // The shorter layout must settle before the position is recorded, or the later move might come
    // from the resize and not from the scroll.
    QApplication::processEvents();
    page().demoLoad->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ring->target(), page().demoLoad);
    const QRect before = ring->geometry();
    auto* scroll = page().findChild<QScrollArea*>("document-scroll");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Without this check the next one would also pass if the page had not scrolled at all.
    EXPECT_NE(ring->geometry(), before);
    EXPECT_EQ(ring->geometry(), onPage(page(), page().demoLoad).adjusted(-out, -out, out, out));

    page().play->setFocus(Qt::TabFocusReason);
    page().play->clearFocus();
    EXPECT_EQ(ring->target(), nullptr);
    EXPECT_FALSE(ring->isVisible());
}

TEST_F(States, ADialogGivesFocusBackToItsOpenerRingedOnlyAfterTheKeyboard) {
    FocusRing* ring = page().focusRing;
    auto* opener = page().findChild<QPushButton*>("help-open");
    ASSERT_TRUE(opener);
    // Opened and closed with the mouse: focus returns, no ring.
    QTest::mouseClick(opener, Qt::LeftButton);
    ASSERT_TRUE(page().helpDialog->isOpen());
    QTest::mouseClick(page().helpDialog->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(page().helpDialog->isOpen());
    EXPECT_EQ(QApplication::focusWidget(), opener);
    EXPECT_EQ(ring->target(), nullptr);
    // Closed with Escape: the ring comes back with it.
    QTest::mouseClick(opener, Qt::LeftButton);
    // Both rounds open the dialog by mouse; only the way it is closed differs, so the ring depends
    // on the latest input and not on how the dialog was opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(page().helpDialog->isOpen());
    EXPECT_EQ(QApplication::focusWidget(), opener);
    EXPECT_EQ(ring->target(), opener);
}

TEST_F(States, AHeldNoteGrowsItsRingOverTheHoldAndARedrawTakesItOff) {
    PianoRoll* roll = page().piano;
    ASSERT_FALSE(roll->data().notes.empty());
    // Note 0 supplies both the id and the block compared below, so the two must keep the same
    // index.
    const std::string id = roll->data().notes[0].id;
    roll->setHoldPending(id);
    HoldRing* ring = roll->holdRing();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->geometry(), roll->grid()->noteBlock(0));
    EXPECT_LT(ring->level(), 0.5);
    // The ring grows on the real clock; the extra 60 ms leaves room for the last animation step to
    // arrive.
    QTest::qWait(HOLD_MS + 60);
    EXPECT_EQ(ring->level(), 1.0);
    // The inset ring, fully drawn, over the note's edge.
    const QImage held = roll->grid()->grab(ring->geometry()).toImage();
    const QColor edge = held.pixelColor(held.width() / 2, 1);
    // Each channel may differ by 12 either way: green 0xd7 is 215, so 203 to 227 passes.
    EXPECT_NEAR(edge.red(), 0xf7, 12);
    EXPECT_NEAR(edge.green(), 0xd7, 12);
    EXPECT_NEAR(edge.blue(), 0xb7, 12);

    rig->views().renderPiano();
    EXPECT_EQ(roll->holdRing(), nullptr);
    roll->setHoldPending("no-such-note");
    EXPECT_EQ(roll->holdRing(), nullptr);
}

TEST_F(States, WithReducedMotionAHoldIsASteadyOutlineAtOnce) {
    // The page already exists at this point, so the test passes only if the setting is read after
    // start-up.
    qputenv("TEMBREL_REDUCED_MOTION", "1");
    PianoRoll* roll = page().piano;
    roll->setHoldPending(roll->data().notes[0].id);
    HoldRing* note = roll->holdRing();
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->steady());
    EXPECT_EQ(note->level(), 1.0);
    // The steady outline lies 2 pixels outside the note on every side, making it 4 wider and 4
    // taller, while the animated ring matches the note's block exactly.
    EXPECT_EQ(note->geometry(), roll->grid()->noteBlock(0).adjusted(-2, -2, 2, 2));
    const QImage outline = note->grab().toImage();
    EXPECT_EQ(outline.pixelColor(outline.width() / 2, 0).name(), QColor::fromRgb(theme::ACCENT).name());

    // Clips the same way; a redraw of the song takes it off.
    rig->views().setClipHoldPending(1);
    HoldRing* held = rig->views().clipHoldRing();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->steady());
    // The area is the clip itself without the outline: a ring 104 pixels wide surrounds an area
    // 100 wide.
    EXPECT_EQ(held->area().size(), held->geometry().adjusted(2, 2, -2, -2).size());
    rig->views().renderSong();
    EXPECT_EQ(rig->views().clipHoldRing(), nullptr);
    // The song has no clip at index 40, so the request must leave no ring.
    rig->views().setClipHoldPending(40);
    EXPECT_EQ(rig->views().clipHoldRing(), nullptr);
}

TEST_F(States, AnOpenDialogBlursThePageUntilTheLastOneCloses) {
    auto* document = page().findChild<QWidget*>("document-scroll");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->graphicsEffect(), nullptr);
    page().helpDialog->open();
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(document->graphicsEffect());
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->blurRadius(), 5);
    page().confirmDialog->open();
    // The dialog opened first is closed first, so the blur has to depend on whether another is
    // still open, not on a single close.
    page().helpDialog->close();
    EXPECT_TRUE(document->graphicsEffect());
    page().confirmDialog->close();
    EXPECT_EQ(document->graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace tembrel::ui::testing
