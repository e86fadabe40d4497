// The piano roll: geometry of notes, what lies under a point, the kept
// scroll, the play-head and the accessible keys and notes.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include "ui/page/localize.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui {
namespace {

// Reuses a running application if there is one. argc and argv are static because QApplication
// keeps referring to them for as long as it lives.
QApplication* ensureApp() {
    static int argc = 1;
    static char name[] = "piano_roll_test";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    return new QApplication(argc, argv);
}

PianoNote note(std::string id, int step, int pitch, int length, double velocity = 0.7) {
    PianoNote n;
    n.id = std::move(id);
    n.step = step;
    n.pitch = pitch;
    n.length = length;
    n.velocity = velocity;
    n.label = QStringLiteral("N");
    n.tooltip = QStringLiteral("tip");
    // Built from n.id, since the parameter id has already been moved from.
    n.accessibleName = QString::fromStdString("note " + n.id);
    return n;
}

PianoData sample(int length = 32) {
    PianoData d;
    d.length = length;
    d.base = 48;
    d.colour = QColor(0xd1, 0xb1, 0x6b);
    d.gridName = QStringLiteral("Piano roll Keys");
    // Rows run downwards from the highest pitch: with base 48 the 25 keys are 72 to 48, so a pitch
    // lies in row 72 - pitch.
    for (int i = 0; i < 25; ++i) {
        d.keyNames.push_back(QStringLiteral("K%1").arg(72 - i));
        d.keyAccessible.push_back(QStringLiteral("Play K%1").arg(72 - i));
    }
    // "b" lies over the middle of "a" on the same row; "a"'s tail stays free.
    d.notes = {note("a", 4, 70, 4), note("b", 5, 70, 2), note("c", 12, 66, 1)};
    // This is the note that the accessibility test expects to be selected and focused.
    d.focusedNote = "b";
    return d;
}

struct PianoRollTest : ::testing::Test {
    // The roll is a member and therefore built before SetUp runs. A widget needs a QApplication
    // first, so the application is made at suite level.
    static void SetUpTestSuite() { ensureApp(); }
    PianoRoll roll;
    void SetUp() override {
        roll.resize(900, 278);
        roll.setData(sample());
        roll.show();
        QCoreApplication::processEvents();
        // The first show scrolls to the middle of the range. Going back to 0 puts row 0 directly
        // under the head, which the coordinates in these tests rely on.
        roll.verticalScrollBar()->setValue(0);
    }
    // A point of the grid, in the roll's coordinates.
    QPoint gridPoint(double step, int y) const {
        // A fractional step picks a place inside a column: 4.5 is the middle of step 4.
        const int x = static_cast<int>(step * roll.grid()->width() / roll.data().length);
        return roll.grid()->mapTo(&roll, QPoint(x, y));
    }
};

TEST(PianoGeometry, NoteBlockAndOpacity) {
    // 64 steps over 640 px: 10 px a step.
    struct Case {
        const char* what;
        int step, length, pitch;
        QRect block;
    };
    // Rows are 18 px high, with the block 2 px down and 14 px tall; its width is 2 px less than
    // its steps. Pitch 48 is row 24, so y = 24 * 18 + 2 = 434. The clipped note keeps steps 30 to
    // 63, 34 steps, so it is 340 - 2 = 338 px wide.
    const Case cases[] = {
        {"top row", 0, 1, 72, {0, 2, 8, 14}},
        {"bottom row", 3, 2, 48, {30, 24 * 18 + 2, 18, 14}},
        {"clipped at the end", 30, 40, 60, {300, 12 * 18 + 2, 338, 14}},
        {"starts past the end", 64, 1, 60, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pianoNoteBlock(c.step, c.length, c.pitch, 72, 64, 640), c.block);
    }
    // Opacity runs from one half upwards, as 0.5 + velocity / 2: velocity 0.05 gives 0.525 and 0.7
    // gives 0.85.
    EXPECT_DOUBLE_EQ(pianoNoteOpacity(0.05), 0.525);
    EXPECT_DOUBLE_EQ(pianoNoteOpacity(1.0), 1.0);
    EXPECT_DOUBLE_EQ(pianoNoteOpacity(0.7), 0.85);
}

TEST_F(PianoRollTest, ContentAndGridSizes) {
    EXPECT_EQ(roll.objectName(), "piano-scroll");
    EXPECT_EQ(roll.content()->objectName(), "piano-content");
    EXPECT_EQ(roll.grid()->objectName(), "piano-grid");
    EXPECT_EQ(roll.grid()->focusPolicy(), Qt::StrongFocus);
    // 25 rows of 18 px.
    EXPECT_EQ(roll.content()->height(), 450);
    EXPECT_EQ(roll.content()->width(), roll.viewport()->width());  // grows to fill
    // The key column takes the first 52 px of the content, and the grid the rest.
    EXPECT_EQ(roll.grid()->geometry(), QRect(52, 0, roll.content()->width() - 52, 450));
    EXPECT_EQ(roll.viewport()->geometry().top(), 26);

    roll.setData(sample(64));
    QCoreApplication::processEvents();
    // 32 steps at 22 px need 52 + 704 = 756 px, which fits in the 900 px roll and is stretched. 64
    // steps need 1460 px, so the content keeps that width and scrolls.
    EXPECT_EQ(roll.content()->width(), 52 + 64 * 22);
}

TEST_F(PianoRollTest, HitTests) {
    const QRect a = roll.noteRect("a");
    const QRect b = roll.noteRect("b");
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    using K = PianoHit::Kind;
    struct Case {
        const char* what;
        QPoint at;
        K kind;
        int pitch = 0, step = 0, row = 0;
        std::string id = {};
    };
    // Pitch 70 is row 2, whose middle is y = 2 * 18 + 9. The resize handle is the last 7 px of a
    // block, from right() - 6 to right(), because QRect::right() is the last pixel inside. The gap
    // behind a note still belongs to its last column, so past "a" (steps 4 to 7) the step is 7.
    // The top 2 px of a row lie above the block and count as grid.
    const Case cases[] = {
        {"key", roll.keyRect(71).center(), K::Key, 71},
        {"C key at the top", roll.keyRect(72).topLeft(), K::Key, 72},
        {"note body", gridPoint(4.5, 2 * 18 + 9), K::Note, 70, 4, 0, "a"},
        {"overlap: the later note", gridPoint(5.5, 2 * 18 + 9), K::Note, 70, 5, 0, "b"},
        {"just before the handle", QPoint(a.right() - 7, a.center().y()), K::Note, 70, 7, 0, "a"},
        {"first px of the handle", QPoint(a.right() - 6, a.center().y()), K::NoteEdge, 70, 7, 0, "a"},
        {"last px of the handle", QPoint(a.right(), a.center().y()), K::NoteEdge, 70, 7, 0, "a"},
        {"gap after the note", QPoint(a.right() + 1, a.center().y()), K::Grid, 70, 7, 2},
        {"above the block in its row", gridPoint(4.5, 2 * 18), K::Grid, 70, 4, 2},
        {"empty grid", gridPoint(10.5, 5 * 18 + 9), K::Grid, 67, 10, 5},
        {"head over the grid", QPoint(300, 10), K::Head},
        {"head corner", QPoint(10, 10), K::Head},
        {"outside", QPoint(-5, 100), K::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PianoHit hit = roll.hitTest(c.at);
        EXPECT_EQ(hit.kind, c.kind);
        // These kinds carry no position to compare, and a key has just its pitch.
        if (c.kind == K::Head || c.kind == K::None) continue;
        EXPECT_EQ(hit.pitch, c.pitch);
        if (c.kind == K::Key) continue;
        EXPECT_EQ(hit.step, c.step);
        // The note cases leave row at a placeholder 0, so it is compared for grid hits and the id
        // for note hits.
        if (c.kind == K::Grid) EXPECT_EQ(hit.row, c.row);
        else EXPECT_EQ(hit.noteId, c.id);
    }
}

TEST_F(PianoRollTest, RectsFollowTheScrollAndVanishOutOfView) {
    // Row 0 starts at y = 26, below the head, because the rectangles are in the roll's
    // coordinates.
    EXPECT_EQ(roll.keyRect(72), QRect(0, 26, 52, 18));
    // 73 is one above the top pitch. A pitch out of range, an unknown id and a row scrolled out of
    // view all give an empty rectangle.
    EXPECT_TRUE(roll.keyRect(73).isEmpty());
    EXPECT_TRUE(roll.noteRect("nope").isEmpty());
    EXPECT_TRUE(roll.keyRect(48).isEmpty());  // bottom row below the view
    roll.verticalScrollBar()->setValue(roll.verticalScrollBar()->maximum());
    EXPECT_FALSE(roll.keyRect(48).isEmpty());
    EXPECT_TRUE(roll.noteRect("a").isEmpty());
    // At full scroll the lowest row ends exactly at the viewport's edge.
    EXPECT_EQ(roll.keyRect(48).bottom(), roll.viewport()->geometry().bottom());
}

TEST_F(PianoRollTest, LongNoteIsClippedToTheGrid) {
    PianoData d = sample(64);
    // 30 + 40 = 70 runs past the 64 steps, so the block is cut at the grid's end, less the usual 2
    // px gap.
    d.notes = {note("long", 30, 60, 40)};
    roll.setData(d);
    QCoreApplication::processEvents();
    const int width = roll.grid()->width();
    const QRect block = roll.grid()->noteBlock(0);
    EXPECT_EQ(block.x(), qRound(30.0 * width / 64));
    EXPECT_EQ(block.x() + block.width(), width - 2);
}

TEST_F(PianoRollTest, VerticalScrollSurvivesSetDataAndHeadStaysOnTop) {
    QScrollBar* bar = roll.verticalScrollBar();
    bar->setValue(100);
    PianoData d = sample();
    d.notes.clear();
    // Base 60 moves the range to 60 to 84, so a kept scroll cannot be explained by unchanged data.
    d.base = 60;
    roll.setData(d);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 100);
    auto* head = roll.findChild<QWidget*>("piano-head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->geometry(), QRect(0, 0, roll.viewport()->width(), 26));
    // Pitch 78 was outside the old range. It is now row 6, at y 108 to 125 of the content, and so
    // still in view at scroll 100.
    EXPECT_EQ(roll.hitTest(roll.keyRect(78).center()).pitch, 78);
}

TEST(PianoRollFirstShow, LandsMidRange) {
    // The roll is a local here, so the application must exist before the next line. The fixture is
    // not used because it resets the scroll that this test checks.
    ensureApp();
    PianoRoll roll;
    roll.resize(900, 278);
    roll.setData(sample());
    roll.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = roll.verticalScrollBar();
    // With a maximum of 0 the comparison below would hold without any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum() / 2);
}

TEST_F(PianoRollTest, PlayheadHiddenWhenNegativeAndPlacedByPercent) {
    QWidget* head = roll.grid()->playheadWidget();
    EXPECT_EQ(head->objectName(), "piano-playhead");
    EXPECT_TRUE(head->isHidden());
    roll.setPlayhead(50);
    EXPECT_FALSE(head->isHidden());
    // The position is a percentage of the grid's width, not a step; the line is 2 px wide and
    // spans all rows.
    EXPECT_EQ(head->geometry(), QRect(qRound(roll.grid()->width() * 0.5), 0, 2, 450));
    roll.setPlayhead(-1);
    EXPECT_TRUE(head->isHidden());
    // The negative value is kept as it was set, not clamped to 0.
    EXPECT_DOUBLE_EQ(roll.playhead(), -1);
}

TEST_F(PianoRollTest, PointerShapeAndHoverFollowWhatIsUnder) {
    PianoGrid* grid = roll.grid();
    const QRect a = roll.noteRect("a");
    struct Case {
        const char* what;
        QPoint at;
        Qt::CursorShape shape;
        int hovered;
    };
    // hovered is an index into the notes, with "a" at 0, and -1 when there is none. The handle
    // changes the pointer but still counts as hovering its note.
    const Case cases[] = {
        {"note", QPoint(a.left() + 2, a.center().y()), Qt::OpenHandCursor, 0},
        {"handle", QPoint(a.right() - 1, a.center().y()), Qt::SizeHorCursor, 0},
        {"grid", gridPoint(20.5, 9), Qt::CrossCursor, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case points are in the roll's coordinates, whereas the grid expects its events in
        // its own.
        const QPoint local = grid->mapFrom(&roll, c.at);
        QMouseEvent move(QEvent::MouseMove, local, grid->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &move);
        EXPECT_EQ(grid->cursor().shape(), c.shape);
        EXPECT_EQ(grid->hoveredNote(), c.hovered);
    }
}

TEST_F(PianoRollTest, AccessibleKeysAndNotes) {
    QAccessibleInterface* content = QAccessible::queryAccessibleInterface(roll.content());
    ASSERT_NE(content, nullptr);
    // 25 keys, then the grid as the last child at index 25.
    ASSERT_EQ(content->childCount(), 26);
    for (int i = 0; i < 25; ++i) {
        QAccessibleInterface* key = content->child(i);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->role(), QAccessible::Button);
        EXPECT_EQ(key->text(QAccessible::Name), QStringLiteral("Play K%1").arg(72 - i));
        EXPECT_EQ(content->indexOfChild(key), i);
        EXPECT_EQ(key->parent(), content);
    }
    // Accessible rectangles are in screen coordinates, so the key's corner is mapped to global
    // first.
    EXPECT_EQ(content->child(0)->rect(), QRect(roll.mapToGlobal(roll.keyRect(72).topLeft()), QSize(52, 18)));

    QAccessibleInterface* grid = content->child(25);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->object(), roll.grid());
    EXPECT_EQ(grid->role(), QAccessible::Pane);
    EXPECT_EQ(grid->text(QAccessible::Name), "Piano roll Keys");
    EXPECT_TRUE(grid->state().focusable);
    ASSERT_EQ(grid->childCount(), 3);
    const char* names[] = {"note a", "note b", "note c"};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = grid->child(i);
        ASSERT_NE(item, nullptr);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(item->text(QAccessible::Name), names[i]);
        EXPECT_EQ(grid->indexOfChild(item), i);
        EXPECT_EQ(item->parent(), grid);
        // "b" has index 1 and is the focused note; both state flags follow it.
        const bool focused = i == 1;
        EXPECT_EQ(bool(item->state().selected), focused);
        EXPECT_EQ(bool(item->state().focused), focused);
    }
    // Where "a" and "b" overlap, the point belongs to "b".
    const QPoint overlap = roll.mapToGlobal(gridPoint(5.5, 2 * 18 + 9));
    EXPECT_EQ(grid->childAt(overlap.x(), overlap.y()), grid->child(1));
    const QPoint key = roll.mapToGlobal(roll.keyRect(70).center());
    // Keys are numbered from the top, so pitch 70 is child 72 - 70 = 2.
    EXPECT_EQ(content->childAt(key.x(), key.y()), content->child(2));

    // A redraw retires the items handed out before it.
    const QAccessible::Id old = QAccessible::uniqueId(grid->child(2));
    PianoData d = sample();
    d.notes.pop_back();
    d.focusedNote.reset();
    roll.setData(d);
    EXPECT_EQ(grid->childCount(), 2);
    // Index 1 is still "b", but it loses its selection because the new data names no focused note.
    EXPECT_FALSE(grid->child(1)->state().selected);
    // The old item is looked up by its id, since a pointer kept from before the redraw might no
    // longer be valid.
    EXPECT_EQ(QAccessible::accessibleInterface(old), nullptr);
}

TEST_F(PianoRollTest, TooltipShowsTheNoteLiterally) {
    PianoData d = sample();
    // The tags are deliberate: Qt would otherwise read such a text as rich text and show it in
    // bold.
    d.notes[2].tooltip = QStringLiteral("<b>E4</b> · 1 step · 70%");
    roll.setData(d);
    PianoGrid* grid = roll.grid();
    const QPoint at = grid->mapFrom(&roll, roll.noteRect("c").center());
    // Sending the help event directly avoids waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, grid->mapToGlobal(at));
    QCoreApplication::sendEvent(grid, &help);
    EXPECT_EQ(QToolTip::text(), plainTooltip(d.notes[2].tooltip));
    // The tooltip is shared by the whole application, so it is put away before other tests run.
    QToolTip::hideText();
}

}  // namespace
}  // namespace tembrel::ui
