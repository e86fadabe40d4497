// The piano roll's pointer gesture with real mouse events: create, move,
// resize, one undo step each, the one block repainted while dragging, and
// the mouse's context menu deleting.

#include <QContextMenuEvent>
#include <QTest>
#include <cmath>

#include "page_fixture.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui::testing {
namespace {

// Drives the piano roll with real mouse events and checks the outcome in two places: the roll's
// own data, which already shows a drag in progress, and the composer's notes, which take the
// change at the release. Each test aims at a cell or a drawn block, presses, moves and releases,
// then compares the notes and the undo depth with values read beforehand. The page must be shown
// and its events processed before the first aim, because points are worked out from the grid's
// laid-out width.
class Gesture : public ::testing::Test {
protected:
    Gesture() {
        rig.page().show();
        QApplication::processEvents();
    }
    PianoGrid* grid() { return rig.page().piano->grid(); }
    // Pixels per step, kept fractional so that columns far to the right do not drift: a grid 780
    // px wide over 32 steps gives 24.375.
    double unit() { return static_cast<double>(grid()->width()) / rig.page().piano->data().length; }
    // The middle of a column and a row of the grid, scrolled into view.
    QPoint at(double step, int row) {
        // Rows are 18 px high and 9 px is a row's middle, so row 24 is aimed at y = 441.
        rig.page().piano->ensureVisible(0, row * 18 + 9, 0, 30);
        return QPoint(static_cast<int>(std::lround((step + 0.5) * unit())), row * 18 + 9);
    }
    const std::vector<Note>& notes() {
        const Composer& c = *rig.composer;
        // Looked up afresh on every call, so it follows the editor's current pattern and track;
        // that pattern must have an entry for the track, since the result is dereferenced.
        return *pattern(c.project(), c.editor()).find(track(c.project(), c.editor()).id);
    }
    // Null means the note is gone, which the deletion test relies on. The pointer leads into the
    // composer's notes, so use it at once and look it up again after another gesture.
    const Note* find(const std::string& id) {
        for (const Note& n : notes())
            if (n.id == id) return &n;
        return nullptr;
    }
    std::size_t undoDepth() { return rig.composer->history().undoDepth(); }

    // Members are initialised in the order they are declared, and Qt needs its application object
    // before any widget; moving this below the rig would break that.
    bool app_ = (ensureApp(), true);  // before the page
    PageRig rig{"en"};
};

TEST_F(Gesture, AClickOnEmptyRowsCreatesTheRowsPitchCommittedAsOneStep) {
    // Octave 3: the top row is 72, the bottom 48.
    for (auto [row, pitch] : {std::pair{0, 72}, std::pair{24, 48}}) {
        // Read again for each row, because the first pass has already added a note and an undo
        // step.
        const std::size_t before = notes().size(), depth = undoDepth();
        QTest::mouseClick(grid(), Qt::LeftButton, {}, at(2, row));
        ASSERT_EQ(notes().size(), before + 1);
        EXPECT_EQ(notes().back().pitch, pitch);
        EXPECT_EQ(notes().back().step, 2);
        EXPECT_EQ(rig.composer->editor().focusedNote, notes().back().id);
        EXPECT_EQ(undoDepth(), depth + 1);
    }
    EXPECT_TRUE(grid()->hasFocus());
}

TEST_F(Gesture, ACreatedAndDraggedNoteIsOneStepThatUndoRemoves) {
    const std::size_t before = notes().size(), depth = undoDepth();
    // The press lands in the middle of column 4 on the top row, pitch 72; two rows down then makes
    // 70, and just over half a column makes step 5.
    QTest::mousePress(grid(), Qt::LeftButton, {}, at(4, 0));
    // A little over half a column right and two rows down.
    QTest::mouseMove(grid(), at(4, 0) + QPoint(static_cast<int>(unit() / 2) + 1, 2 * 18));
    // Releases exactly where the move ended, so the release itself adds no distance.
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, at(4, 0) + QPoint(static_cast<int>(unit() / 2) + 1, 2 * 18));
    ASSERT_EQ(notes().size(), before + 1);
    EXPECT_EQ(notes().back().step, 5);
    EXPECT_EQ(notes().back().pitch, 70);
    EXPECT_EQ(undoDepth(), depth + 1);
    rig.composer->restoreHistory(true);
    EXPECT_EQ(notes().size(), before);
}

TEST_F(Gesture, DraggingMovesOnlyTheBlockAndLessThanHalfAColumnChangesNothing) {
    // A copy, since the roll's data changes during the drag and the original step is needed to the
    // end.
    const PianoNote first = rig.page().piano->data().notes.front();
    rig.page().piano->ensureVisible(0, grid()->noteBlock(0).center().y(), 0, 30);
    // Left of the centre, to stay away from the right edge, where a press would resize instead of
    // move.
    const QPoint press = rig.page().piano->grid()->noteBlock(0).center() - QPoint(4, 0);
    const std::size_t depth = undoDepth();

    QTest::mousePress(grid(), Qt::LeftButton, {}, press);
    // 0.45 of a column rounds to no steps at all; with 24 px columns this is a 10 px move.
    QTest::mouseMove(grid(), press + QPoint(static_cast<int>(unit() * 0.45), 0));
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, press + QPoint(static_cast<int>(unit() * 0.45), 0));
    EXPECT_EQ(find(first.id)->step, first.step);
    EXPECT_EQ(undoDepth(), depth) << "a press without a move records nothing";

    QTest::mousePress(grid(), Qt::LeftButton, {}, press);
    // Read after the press, so that only a redraw caused by the move can change the number.
    const int pressed = grid()->generation();
    // One and a half columns round up to two steps. Rounding the pixels up matters: cut down, the
    // distance could fall just short of 1.5 and give one step.
    QTest::mouseMove(grid(), press + QPoint(static_cast<int>(std::ceil(unit() * 1.5)), 0));
    EXPECT_EQ(grid()->generation(), pressed) << "a move repaints the block, not the roll";
    // The roll shows the new step before the button is released; the composer's note is checked
    // only after it.
    EXPECT_EQ(rig.page().piano->data().notes.front().step, first.step + 2);
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, press + QPoint(static_cast<int>(std::ceil(unit() * 1.5)), 0));
    EXPECT_EQ(find(first.id)->step, first.step + 2);
    EXPECT_EQ(undoDepth(), depth + 1);
    EXPECT_EQ(rig.page().piano->data().notes.front().step, first.step + 2) << "the release's redraw agrees";
}

TEST_F(Gesture, AResizeStopsAtThePatternsEnd) {
    QTest::mouseClick(grid(), Qt::LeftButton, {}, at(30, 3));
    const std::string id = notes().back().id;
    ASSERT_EQ(find(id)->length, 2);  // 1/8 by default, cut at the end
    // A new note is appended, so its block has the last index in the roll's data.
    const QRect block = grid()->noteBlock(rig.page().piano->data().notes.size() - 1);
    // Two pixels inside the right edge is where the block is grabbed for resizing.
    const QPoint edge(block.right() - 2, block.center().y());
    QTest::mousePress(grid(), Qt::LeftButton, {}, edge);
    // Six columns would make the length 8, but step 30 plus length 2 already reaches the end at
    // 32.
    QTest::mouseMove(grid(), edge + QPoint(static_cast<int>(unit() * 6), 0));
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, edge + QPoint(static_cast<int>(unit() * 6), 0));
    EXPECT_EQ(find(id)->length, 2);
    // An unchanged step shows that the edge was resized and the note not moved.
    EXPECT_EQ(find(id)->step, 30);
    // Shrinking works from the same handle.
    QTest::mousePress(grid(), Qt::LeftButton, {}, edge);
    // The length is still 2, so the old edge point still hits the handle; one column back leaves
    // 1.
    QTest::mouseMove(grid(), edge - QPoint(static_cast<int>(unit()), 0));
    QTest::mouseRelease(grid(), Qt::LeftButton, {}, edge - QPoint(static_cast<int>(unit()), 0));
    EXPECT_EQ(find(id)->length, 1);
}

TEST_F(Gesture, TheMousesContextMenuDeletesTheNoteAndTheKeyboardsDoesNot) {
    const std::string id = rig.page().piano->data().notes.front().id;
    const QPoint on = grid()->noteBlock(0).center();
    QContextMenuEvent fromKeys(QContextMenuEvent::Keyboard, on, grid()->mapToGlobal(on));
    // Sent straight to the grid, so the block need not be scrolled into view first.
    QApplication::sendEvent(grid(), &fromKeys);
    EXPECT_TRUE(find(id));
    QContextMenuEvent fromMouse(QContextMenuEvent::Mouse, on, grid()->mapToGlobal(on));
    QApplication::sendEvent(grid(), &fromMouse);
    EXPECT_FALSE(find(id));
    // An accepted event stops at the grid; an ignored one would be passed on to its parent
    // widgets.
    EXPECT_TRUE(fromMouse.isAccepted());
}

}  // namespace
}  // namespace tembrel::ui::testing
