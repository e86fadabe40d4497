// The page at each size class: what shows, what hides, the sizes the views
// draw with, and user data that must stay data.

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include "composer/model/factory.h"
#include "page_fixture.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui::testing {
namespace {


// Lays the page out at six window sizes and checks which controls show and which label, step and
// row sizes the views draw with, then checks the sequence's drawn size and the handling of awkward
// names. The page is never shown here: each test resizes it and, where the size class matters,
// calls applyLayout itself, then asks what would be visible. The metrics chosen there are the
// numbers from which the sequence's content size is worked out.
struct SizeCase {
    QSize size;
    bool drawer, newProject, newLabel, editorTrack, velocity, tips, swing, meter;
    int label, step, row;
};

class SizeClasses : public ::testing::TestWithParam<SizeCase> {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_P(SizeClasses, ShowHideAndMetrics) {
    const SizeCase& c = GetParam();
    PageRig rig;
    Page& p = rig.page();
    // Asks whether a widget would show if the page did; isVisible would be false for everything on
    // a page that is not shown.
    auto shown = [&p](QWidget* w) { return w->isVisibleTo(&p); };
    p.resize(c.size);
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    p.applyLayout(c.size);
    EXPECT_EQ(shown(p.libraryToggle), c.drawer);
    EXPECT_EQ(shown(p.importAudioMobile), c.drawer);
    // In a drawer the library waits for its toggle; otherwise it is a column.
    EXPECT_EQ(shown(p.library), !c.drawer);
    EXPECT_EQ(shown(p.newProject), c.newProject);
    // The button can stay while its text goes: at 1100 px it shows without a label.
    EXPECT_EQ(!p.newProject->text().isEmpty(), c.newLabel);
    EXPECT_EQ(shown(p.editorTrack), c.editorTrack);
    EXPECT_EQ(shown(p.velocityField), c.velocity);
    EXPECT_EQ(shown(p.tips), c.tips);
    EXPECT_EQ(shown(p.swing), c.swing);
    EXPECT_EQ(shown(p.masterMeter), c.meter);
    // These four must be reachable at every size, so they have no column in the table.
    EXPECT_EQ(shown(p.openProject) && shown(p.saveProject) && shown(p.exportOpen) && shown(p.demoLoad), true);
    EXPECT_EQ(p.metrics().label, c.label);
    EXPECT_EQ(p.metrics().step, c.step);
    EXPECT_EQ(p.metrics().row, c.row);

    // Opening and closing are both checked, since the library starts hidden in this layout.
    if (c.drawer) {
        p.setDrawerOpen(true);
        EXPECT_TRUE(shown(p.library));
        EXPECT_EQ(p.library->width(), 245);
        p.setDrawerOpen(false);
        EXPECT_FALSE(shown(p.library));
    }
}

// Each size names its own test, as in "1800x1000", so no size may appear twice.
INSTANTIATE_TEST_SUITE_P(
    Widths, SizeClasses,
    ::testing::Values(
        //        size           drawer new  label track vel  tips swing meter label step row
        SizeCase{{1800, 1000}, false, true, true, true, true, true, true, true, 224, 27, 58},
        SizeCase{{1360, 860}, false, true, true, true, true, true, true, true, 224, 24, 53},
        SizeCase{{1100, 800}, false, true, false, false, true, true, true, true, 203, 22, 53},
        SizeCase{{880, 900}, true, true, false, false, false, false, false, true, 203, 22, 53},
        SizeCase{{560, 900}, true, false, false, false, false, false, false, false, 181, 23, 50},
        SizeCase{{900, 480}, true, true, false, false, false, false, false, true, 203, 22, 53}),
    [](const auto& info) {
        return std::to_string(info.param.size.width()) + "x" + std::to_string(info.param.size.height());
    });

TEST(Layout, WideningPast1700GivesTallerRowsAndWiderSteps) {
    ensureApp();
    PageRig rig;
    rig.page().resize(1800, 1000);
    rig.page().applyLayout({1800, 1000});
    auto* content = rig.page().sequence->content();
    // The ruler and six rows of 58 px.
    EXPECT_EQ(content->height(), 35 + 6 * 58);
    // At least 224 for the labels plus 32 steps of 27 px and 20 more, 1108 in all; the content may
    // be wider.
    EXPECT_GE(content->width(), 224 + 32 * 27 + 20);
}

TEST(Layout, HostileNamesStayTextAndDoNotWidenThePage) {
    ensureApp();
    PageRig rig;
    rig.page().resize(900, 700);
    // Measured with the ordinary names, as the baseline for the last check.
    const int before = rig.page().minimumSizeHint().width();
    Project project = rig.composer->project();
    // Markup, an entity, a right-to-left override with its closing mark, and 70 letters without a
    // break, which no line wrap can split.
    const std::string hostile = "<b>x</b> &amp; \u202Eevil\u202C " + std::string(70, 'W');
    // Counts bytes, not characters: the part before the W's takes 26 bytes in UTF-8, so the cut at
    // 70 falls among the W's and splits no character.
    project.name = hostile.substr(0, 70);
    project.patterns[0].name = hostile;
    project.tracks[0].name = hostile;
    rig.composer->loadProject(project);
    EXPECT_EQ(rig.page().projectName->text().toStdString(), hostile.substr(0, 70));
    // Tabs show the name as written (a button doubles "&" to show it).
    auto* tab = rig.page().patternTabs->findChildren<QPushButton*>().at(0);
    // The accessible name carries no doubled "&", so it can be compared with the name exactly.
    EXPECT_EQ(tab->accessibleName().toStdString(), hostile);
    EXPECT_TRUE(shownTooltip(tab).contains("<b>x</b>"));
    // One pixel of leeway; a label sized to the long name would exceed it by far.
    EXPECT_LE(rig.page().minimumSizeHint().width(), before + 1);
}

}  // namespace
}  // namespace tembrel::ui::testing
