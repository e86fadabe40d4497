// The step sequencer's box: ruler texts, hit tests, sideways scrolling with
// labels that stay put, the accessible cells and the current-step repaint.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>

#include "ui/views/sequence_view.h"

namespace tembrel::ui {
namespace {

// One QApplication for the whole binary, whoever asks first.
struct QtEnvironment : ::testing::Environment {
    void SetUp() override {
        if (QApplication::instance()) return;
        // The platform plugin is chosen when QApplication is constructed, so the variable has to
        // be set before that. A value already given by the user is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "sequence_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};
// Runs during static initialisation, before main, so the environment is registered before the
// tests start. Its SetUp then creates the application before any fixture builds its SequenceView
// member. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The entries of on are zero-based steps and must be below length, as the index is not checked.
// Tracks start out as drum tracks; a melodic one is changed afterwards.
SequenceTrack track(const std::string& id, const QString& name, int length, std::initializer_list<int> on) {
    SequenceTrack t;
    t.id = id;
    t.name = name;
    t.colour = QColor(0xe6964a);
    t.icon = "drum";
    t.drum = true;
    t.on.assign(static_cast<size_t>(length), false);
    for (int s : on) t.on[static_cast<size_t>(s)] = true;
    return t;
}

// Three tracks of a 64-step pattern; Kick 808 is on at bar 2, step 3.
SequenceData pattern64() {
    SequenceData d;
    d.length = 64;
    // Step 18 is bar 18 / 16 + 1 = 2 and step 18 % 16 + 1 = 3. Step 63 is the last column.
    d.tracks.push_back(track("kick", "Kick 808", 64, {0, 18, 63}));
    d.tracks.push_back(track("snare", "Snare", 64, {4}));
    d.tracks.push_back(track("bass", "Sub Bass", 64, {0, 63}));
    // This flag decides whether the label reads "Drum sequencer" or "Piano roll".
    d.tracks[2].drum = false;
    return d;
}

struct SequenceFixture : ::testing::Test {
    theme::Metrics metrics;  // label 224, step 24, row 53
    SequenceView view;
    // The narrowest width that shows 64 steps without scrolling: 224 + 64 * 24 + 20 = 1780 px.
    int natural() const { return metrics.label + 64 * metrics.step + 20; }

    // Data goes in before the window is sized and shown, so the first layout already knows the
    // pattern. A failed ASSERT leaves this helper but not the test that called it.
    void showAt(int width) {
        view.setData(pattern64(), metrics);
        view.resize(width, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QScrollBar* bar() { return view.horizontalScrollBar(); }
};

TEST(RulerText, BarAndBeatOnEveryFourthStepDotsElsewhere) {
    struct Case {
        int step;
        const char* text;
        RulerMark mark;
    } cases[] = {
        {0, "1.1", RulerMark::Bar},  {1, "\u00b7", RulerMark::None}, {3, "\u00b7", RulerMark::None},
        {4, "1.2", RulerMark::Beat}, {12, "1.4", RulerMark::Beat},   {15, "\u00b7", RulerMark::None},
        {16, "2.1", RulerMark::Bar}, {20, "2.2", RulerMark::Beat},   {48, "4.1", RulerMark::Bar},
        {60, "4.4", RulerMark::Beat}, {63, "\u00b7", RulerMark::None},
    };
    // A bar has 16 steps and a beat 4. Step 20 is bar 20 / 16 + 1 = 2 and beat (20 % 16) / 4 + 1 =
    // 2, hence "2.2".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(rulerText(c.step), QString::fromUtf8(c.text));
        EXPECT_EQ(rulerMark(c.step), c.mark);
    }
    QStringList numbered;
    int dots = 0;
    // The comma expression drops the list and yields 0, so both arms of the conditional are ints.
    // Of 64 steps, 16 are numbered and 48 are dots.
    for (int s = 0; s < 64; ++s) (s % 4 == 0 ? (numbered << rulerText(s), 0) : ++dots);
    EXPECT_EQ(dots, 48);
    EXPECT_EQ(numbered.join(' '), "1.1 1.2 1.3 1.4 2.1 2.2 2.3 2.4 3.1 3.2 3.3 3.4 4.1 4.2 4.3 4.4");
}

TEST_F(SequenceFixture, HitTestsRoundTripAtTheGridCorners) {
    showAt(natural() + 100);
    // Nothing may be scrolled here, or the first or last column could be out of view and have no
    // rectangle.
    ASSERT_EQ(bar()->maximum(), 0);
    // First and last step of the first and last track, where an off-by-one in row or column would
    // show.
    for (const StepKey& key : {StepKey{"kick", 0}, StepKey{"kick", 63}, StepKey{"bass", 0}, StepKey{"bass", 63}}) {
        SCOPED_TRACE(key.trackId + " " + std::to_string(key.step));
        const QRect r = view.cellRect(key);
        ASSERT_FALSE(r.isEmpty());
        EXPECT_EQ(r.height(), theme::CELL_HEIGHT);
        // QRect::bottomRight() is the last pixel inside the cell, so both extreme corners must
        // still hit it.
        for (QPoint p : {r.center(), r.topLeft(), r.bottomRight()}) EXPECT_EQ(view.stepAt(p), key);
        // The 4 px gap beside a cell and the row's spacing above it hit nothing.
        EXPECT_EQ(view.stepAt(QPoint(r.right() + 2, r.center().y())), std::nullopt);
        EXPECT_EQ(view.stepAt(QPoint(r.center().x(), r.top() - 2)), std::nullopt);
        // The label column and the ruler hit nothing.
        EXPECT_EQ(view.stepAt(QPoint(metrics.label - 1, r.center().y())), std::nullopt);
        EXPECT_EQ(view.stepAt(QPoint(r.center().x(), theme::RULER_HEIGHT - 1)), std::nullopt);
    }
    // Neighbouring columns: 4 px apart, one column per step.
    const QRect a = view.cellRect({"snare", 10}), b = view.cellRect({"snare", 11});
    // right() is inclusive too, so the extra 1 leaves the number of free pixels between the cells.
    EXPECT_EQ(b.left() - a.right() - 1, theme::CELL_GAP);
    EXPECT_EQ(view.cellRect({"nobody", 0}), QRect());
    // Steps run from 0 to 63. A step equal to the length gives a null rectangle, as an unknown
    // track does.
    EXPECT_EQ(view.cellRect({"kick", 64}), QRect());
}

TEST_F(SequenceFixture, ScrollsOnceNarrowerThanThePatternAndKeepsLabelsAtTheLeft) {
    showAt(natural());
    EXPECT_EQ(bar()->maximum(), 0);
    EXPECT_EQ(view.content()->width(), natural());

    view.resize(natural() - 1, 400);
    // Layout and the scroll bar's range are updated through events, so they are let through before
    // anything is measured.
    QApplication::processEvents();
    EXPECT_GT(bar()->maximum(), 0);
    // One pixel too few makes the content scroll; it is not squeezed.
    EXPECT_EQ(view.content()->width(), natural());
    // The view takes its height from its content and scroll bar, whatever height resize asked for.
    EXPECT_EQ(view.height(), view.content()->height() + bar()->height());
    EXPECT_EQ(view.content()->height(), theme::RULER_HEIGHT + 3 * metrics.row);

    view.resize(700, 400);
    QApplication::processEvents();
    bar()->setValue(600);
    QApplication::processEvents();
    // A range too small would clamp the value, and the positions below would then be wrong.
    ASSERT_EQ(bar()->value(), 600);
    for (QWidget* label : {view.content()->rulerLabel(), view.content()->label(0), view.content()->label(2)})
        EXPECT_EQ(label->mapTo(&view, QPoint(0, 0)).x(), 0) << label->objectName().toStdString();

    // Step 0 now lies under the labels: neither drawn nor hit there.
    EXPECT_EQ(view.cellRect({"kick", 0}), QRect());
    const QRect kick2 = view.cellRect({"kick", 30});
    ASSERT_FALSE(kick2.isEmpty());
    // Step 30 starts about 30 * 24 = 720 px after step 0, so it is well clear of the labels at
    // scroll 600.
    EXPECT_GE(kick2.left(), metrics.label);
    EXPECT_EQ(view.stepAt(kick2.center()), (StepKey{"kick", 30}));
    // A cell half under the labels is cut at their edge and still hit there.
    const QRect cut = view.cellRect({"kick", 24});
    ASSERT_FALSE(cut.isEmpty());
    EXPECT_EQ(cut.left(), metrics.label);
    EXPECT_LT(cut.width(), metrics.step - theme::CELL_GAP);
    EXPECT_EQ(view.stepAt(cut.topLeft()), (StepKey{"kick", 24}));
    // Cells lie beneath the labels at this height, but the labels cover them for hits as well.
    EXPECT_EQ(view.stepAt(QPoint(metrics.label / 2, kick2.center().y())), std::nullopt);

    // A redraw keeps the horizontal scroll.
    view.setData(pattern64(), metrics);
    EXPECT_EQ(bar()->value(), 600);
    EXPECT_EQ(view.content()->label(1)->mapTo(&view, QPoint(0, 0)).x(), 0);
}

TEST_F(SequenceFixture, ShortPatternFillsTheWidthWithAtLeastSixteenColumns) {
    SequenceData d = pattern64();
    d.length = 16;
    // The on lists have to match the new length, so they are cut along with it.
    for (auto& t : d.tracks) t.on.resize(16);
    view.setData(d, metrics);
    view.resize(1200, 400);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.content()->width(), view.viewport()->width());
    // The columns share the whole width: the last ends 10 px from the edge.
    EXPECT_EQ(view.cellRect({"kick", 15}).right(), view.viewport()->width() - 10 - 1);
    view.resize(300, 400);
    QApplication::processEvents();
    // 300 px is too narrow even for 16 columns, so the content stops shrinking at 224 + 16 * 24 +
    // 20 = 628 px and scrolls.
    EXPECT_EQ(view.content()->width(), metrics.label + 16 * metrics.step + 20);
}

TEST_F(SequenceFixture, AccessibleCellsNameTheirBarAndStepAndFollowOn) {
    showAt(natural() + 100);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(view.content());
    ASSERT_NE(grid, nullptr);
    // The ruler label, then per track its label and 64 cells.
    ASSERT_EQ(grid->childCount(), 1 + 3 * (1 + 64));
    EXPECT_EQ(grid->child(0)->object(), view.content()->rulerLabel());
    EXPECT_EQ(grid->child(1)->object(), view.content()->label(0));

    QAccessibleInterface* kick = nullptr;
    int cells = 0;
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface* c = grid->child(i);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(grid->indexOfChild(c), i);
        // Labels are real widgets and have an object behind them. Cells are drawn by the content
        // and have none, which is how the two are told apart here.
        if (c->object()) continue;
        ++cells;
        EXPECT_EQ(c->parent(), grid);
        if (c->text(QAccessible::Name) == "Kick 808, bar 2, step 3") kick = c;
    }
    EXPECT_EQ(cells, 3 * 64);
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->role(), QAccessible::Button);
    EXPECT_TRUE(kick->state().checkable);
    EXPECT_TRUE(kick->state().checked);
    // The cell's rectangle is mapped to the screen, the coordinates in which childAt takes its
    // point as well.
    EXPECT_EQ(kick->rect(), QRect(view.mapToGlobal(view.cellRect({"kick", 18}).topLeft()), view.cellRect({"kick", 18}).size()));
    EXPECT_EQ(grid->childAt(kick->rect().center().x(), kick->rect().center().y()), kick);
    // Child 0 is the ruler label and child 1 the kick's label, so the kick's step s is child 2 +
    // s.
    EXPECT_FALSE(grid->child(2 + 19)->state().checked);  // Kick 808, bar 2, step 4

    // The name changes with the step's bar; a redraw without the note turns it off.
    EXPECT_EQ(grid->child(1 + 2 * 65 + 1 + 63)->text(QAccessible::Name), "Sub Bass, bar 4, step 16");
    SequenceData d = pattern64();
    d.tracks[0].on[18] = false;
    view.setData(d, metrics);
    // Fetched again by index, because kick was handed out before the redraw.
    QAccessibleInterface* after = grid->child(2 + 18);
    EXPECT_EQ(after->text(QAccessible::Name), "Kick 808, bar 2, step 3");
    EXPECT_FALSE(after->state().checked);

    // An assistive press reports the cell.
    QSignalSpy pressed(&view, &SequenceView::cellActivated);
    // Goes through the accessibility interface with no mouse event, and must end in the same
    // signal that names the cell.
    after->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(pressed.size(), 1);
    EXPECT_EQ(pressed[0][0].value<StepKey>(), (StepKey{"kick", 18}));
}

TEST_F(SequenceFixture, AToggledStepRepaintsItsCellAndAnyOtherChangeTheGrid) {
    showAt(natural() + 100);
    SequenceContent* content = view.content();
    // Paints still pending from the first show are done now, so the region read later comes from
    // the change alone.
    QApplication::processEvents();
    SequenceData toggled = pattern64();
    toggled.tracks[1].on[9] = true;
    view.setData(toggled, metrics);
    QApplication::processEvents();
    QRegion painted = content->lastPaintRegion();
    EXPECT_TRUE(painted.contains(content->cellRect(1, 9)));
    // The same step in the rows above and below, and cells two columns away in the same row. The
    // direct neighbours are left out, so the repaint may reach a little past its cell.
    for (auto [row, step] : {std::pair{1, 7}, std::pair{0, 9}, std::pair{2, 9}, std::pair{1, 11}})
        EXPECT_FALSE(painted.intersects(content->cellRect(row, step))) << row << "," << step;

    // A muted track changes its whole row's look: the grid is drawn again.
    toggled.tracks[1].audible = false;
    view.setData(toggled, metrics);
    QApplication::processEvents();
    // This cell belongs to another track, so its being painted shows that the redraw went beyond
    // the muted row.
    EXPECT_TRUE(content->lastPaintRegion().contains(content->cellRect(0, 30)));
}

TEST_F(SequenceFixture, CurrentStepRepaintsOnlyTheColumnsThatChange) {
    showAt(natural() + 100);
    SequenceContent* content = view.content();
    QApplication::processEvents();
    auto column = [&](int step) {
        // Uniting the first and the last track's cell covers the column through every row.
        return content->cellRect(0, step).united(content->cellRect(2, step));
    };

    const int before = content->paintCount();
    view.setCurrentStep(5);
    QApplication::processEvents();
    // Without a new paint, lastPaintRegion would still describe the earlier one and the checks
    // below would mean nothing.
    ASSERT_GT(content->paintCount(), before);
    QRegion painted = content->lastPaintRegion();
    EXPECT_TRUE(painted.contains(column(5)));
    EXPECT_FALSE(painted.intersects(column(4)));
    EXPECT_FALSE(painted.intersects(column(6)));
    // The ruler stays untouched apart from its lowest 3 px, which the repainted column may reach
    // into.
    EXPECT_FALSE(painted.intersects(QRect(0, 0, content->width(), theme::RULER_HEIGHT - 3)));

    view.setCurrentStep(40);
    QApplication::processEvents();
    painted = content->lastPaintRegion();
    // The old column must be painted again as well, or its ring would stay on screen.
    EXPECT_TRUE(painted.contains(column(5)));
    EXPECT_TRUE(painted.contains(column(40)));
    // Step 20 lies between the two columns: it shows that they are repainted separately and not as
    // one rectangle spanning both.
    for (int s : {4, 6, 20, 39, 41}) EXPECT_FALSE(painted.intersects(column(s))) << s;

    // The ring is drawn around the current column only.
    QImage image(content->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    // The window background is left out of the rendering, so what is not drawn stays black.
    content->render(&image, {}, {}, QWidget::DrawChildren);
    auto leftOf = [&](int step) {
        const QRect r = content->cellRect(1, step);
        // Samples 2 px to the left of the cell, in the gap where the ring runs. Lightness goes
        // from 0 to 255, so the limits 200 and 120 leave a wide margin between ring and
        // background.
        return QColor(image.pixel(r.left() - 2, r.center().y())).lightness();
    };
    EXPECT_GT(leftOf(40), 200);
    EXPECT_LT(leftOf(41), 120);
    EXPECT_LT(leftOf(5), 120);
    EXPECT_EQ(view.data().currentStep, 40);
}

TEST_F(SequenceFixture, LabelsCarryTheTrackAndEmitTheirActions) {
    SequenceData d = pattern64();
    // The markup checks both ways of showing a name: the label shows it raw as plain text, and the
    // tooltip must escape it.
    d.tracks[0].name = "<b>x</b> & y";
    d.tracks[1].muted = true;
    d.tracks[1].audible = false;
    d.tracks[2].soloed = true;
    d.tracks[2].name = "A very long instrument name that never fits";
    view.setData(d, metrics);
    view.setTrackCount(" / 03");
    view.show();

    QWidget* first = view.content()->label(0);
    EXPECT_EQ(first->property("dataTrack").toString(), "kick");
    auto* select = first->findChild<QPushButton*>("track-select");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->property("dataSelect").toString(), "kick");
    auto* name = select->findChild<QLabel*>("track-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "<b>x</b> & y");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(select->accessibleName(), "<b>x</b> & y");
    EXPECT_TRUE(select->toolTip().contains("Edit &lt;b&gt;x&lt;/b&gt; &amp; y"));
    EXPECT_EQ(select->findChild<QLabel*>("track-kind")->text(), "Drum sequencer");
    // Numbers count from 1 and are padded to two digits, so the track at index 0 is "01".
    EXPECT_EQ(first->findChild<QLabel*>("track-number")->text(), "01");
    EXPECT_TRUE(view.content()->findChild<QLabel*>("track-count")->text() == " / 03");

    auto* longName = view.content()->label(2)->findChild<QLabel*>("track-name");
    // A name that is too wide is cut and ends in an ellipsis character; the cut text, ellipsis
    // included, must fit within nameCut.
    EXPECT_TRUE(longName->text().endsWith(QChar(0x2026)));
    EXPECT_LE(longName->fontMetrics().horizontalAdvance(longName->text()), metrics.nameCut);
    EXPECT_EQ(view.content()->label(2)->findChild<QLabel*>("track-kind")->text(), "Piano roll");

    auto* mute = view.content()->label(1)->findChild<QPushButton*>("track-mute");
    auto* solo = view.content()->label(2)->findChild<QPushButton*>("track-solo");
    EXPECT_TRUE(mute->isChecked());
    // The state is held twice, as the checked flag and as a property, and both must agree with the
    // track.
    EXPECT_TRUE(mute->property("muted").toBool());
    EXPECT_EQ(mute->text(), "M");
    EXPECT_EQ(mute->accessibleName(), "Mute Snare");
    EXPECT_TRUE(solo->isChecked());
    EXPECT_TRUE(solo->property("soloed").toBool());
    // The accessible name keeps the full text, although the visible label is cut.
    EXPECT_EQ(solo->accessibleName(), "Solo A very long instrument name that never fits");
    EXPECT_FALSE(view.content()->label(0)->findChild<QPushButton*>("track-solo")->isChecked());

    QSignalSpy selected(&view, &SequenceView::selectTrack);
    QSignalSpy muted(&view, &SequenceView::toggleMute);
    QSignalSpy soloed(&view, &SequenceView::toggleSolo);
    // Each button reports its own track's id. The view does not change its data on a click; the
    // receiver has to send new data.
    select->click();
    mute->click();
    solo->click();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].value<std::string>(), "kick");
    ASSERT_EQ(muted.size(), 1);
    EXPECT_EQ(muted[0][0].value<std::string>(), "snare");
    ASSERT_EQ(soloed.size(), 1);
    EXPECT_EQ(soloed[0][0].value<std::string>(), "bass");
    // Without a redraw the toggles keep showing the model's state.
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(solo->isChecked());

    // A redraw from inside the click (as the page does) updates in place.
    QObject::connect(&view, &SequenceView::toggleMute, &view, [&](const std::string&) {
        SequenceData next = d;
        next.tracks[1].muted = false;
        // Dropping the last track as well checks that a label can go away during the same redraw.
        next.tracks.pop_back();
        view.setData(next, metrics);
    });
    mute->click();
    EXPECT_FALSE(mute->isChecked());
    EXPECT_FALSE(mute->property("muted").toBool());
    EXPECT_EQ(view.content()->labels().size(), 2u);

    // Track numbers go in the narrowest class.
    view.setData(d, theme::metricsFor(theme::sizeClassFor(QSize(500, 800))));
    // first was fetched before the redraws and is still used, so the first track's label must be
    // the same widget throughout.
    EXPECT_TRUE(first->findChild<QLabel*>("track-number")->isHidden());
}

TEST_F(SequenceFixture, CellTooltipNamesTrackAndStep) {
    showAt(natural() + 100);
    // Steps count from 0 in the key and from 1 in the text, so step 4 is shown as "step 5".
    const QRect r = view.cellRect({"snare", 4});
    const QPoint local = view.content()->mapFrom(&view, r.center());
    QHelpEvent help(QEvent::ToolTip, local, view.content()->mapToGlobal(local));
    // The event goes straight to the content, in its own coordinates, which avoids the hover
    // delay.
    QApplication::sendEvent(view.content(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QString::fromUtf8("Snare \u00b7 step 5"))) << QToolTip::text().toStdString();
    // The tooltip is global to the application and would otherwise outlast this test.
    QToolTip::hideText();
}

}  // namespace
}  // namespace tembrel::ui
