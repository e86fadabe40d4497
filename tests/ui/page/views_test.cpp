// The views draw the project: texts, disabled limits, the drum editor,
// notes outside the octave, the library search, and what a screen reader
// is told. Checked through the widgets, their data keys and the views'
// accessible children, never through pixels.

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "page_fixture.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui::testing {
namespace {

// Most tests build a PageRig, take a copy of the composer's project, edit it and hand it back with
// loadProject; the page shows nothing of the edit before that call. They then read labels, button
// properties and the data held by the piano roll and sequence view. The page is never shown, so
// visibility is asked relative to a parent or through isHidden. The application is made once for
// the suite, before the first rig needs it.
class Views : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

// Finds buttons by the dynamic property the views put on them, whatever its value. isVisibleTo
// answers whether a button would show if root did, which still works on an unshown page where
// isVisible is false throughout.
std::vector<QPushButton*> withProperty(QWidget* root, const char* property) {
    std::vector<QPushButton*> out;
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->property(property).isValid() && b->isVisibleTo(root)) out.push_back(b);
    return out;
}

TEST_F(Views, PanLabelsRoundAndCentreNearZero) {
    setLanguage("en");
    // Centre is wider than plain rounding gives: -0.006 is 0.6 percent, which would round to 1,
    // yet reads as centre, while -0.01 already reads as 1 L.
    const std::pair<double, const char*> cases[] = {
        {0.004, "Center"}, {-0.006, "Center"}, {-0.01, "1 L"}, {-0.2, "20 L"}, {0.16, "16 R"}, {1, "100 R"}};
    for (auto [pan, text] : cases) EXPECT_EQ(panLabel(pan), text) << pan;
}

TEST_F(Views, SongDurationAndClipNames) {
    PageRig rig("en");
    EXPECT_EQ(rig.text("song-duration"), "4 sections · 19.2s");
    Project p = rig.composer->project();
    // Only the tempo affects the length here: at 40 beats a minute a beat lasts 1.5 s, so 48.0 s
    // over 4 sections is 12 s, or 8 beats, each. The demo's 19.2 s is 4.8 s a section, which makes
    // its tempo 100.
    p.bpm = 40;
    p.patterns[0].name = "My Pattern 1";
    p.patterns[1].name = "Groove";
    rig.composer->loadProject(p);
    EXPECT_EQ(rig.text("song-duration"), "4 sections · 48.0s");
    auto clips = withProperty(rig.page().songClips, "dataClip");
    ASSERT_EQ(clips.size(), 4u);
    // The clip shortens the word Pattern to fit, while the tooltip checked below keeps the full
    // name.
    EXPECT_EQ(clips[0]->findChild<QLabel*>("clip-name")->text(), "My Ptn 1");
    // Clips follow the song's order, not the pattern list: the third section plays the second
    // pattern.
    EXPECT_EQ(clips[2]->findChild<QLabel*>("clip-name")->text(), "Groove");
    EXPECT_EQ(clips[1]->findChild<QLabel*>("clip-number")->text(), "02");
    EXPECT_EQ(clips[2]->accessibleName(), "Section 3: Groove");
    EXPECT_EQ(shownTooltip(clips[0]), "Select My Pattern 1; Right-click: Delete");
}

TEST_F(Views, LimitsDisableTheirButtons) {
    PageRig rig;
    Project p = rig.composer->project();
    p.tracks.resize(1);
    while (p.patterns.size() < MAX_PATTERNS) {
        Pattern copy = p.patterns[0];
        // Each copy takes its id from the current count, so the copies do not share one id.
        copy.id = "p" + std::to_string(p.patterns.size());
        p.patterns.push_back(copy);
    }
    // Song entries are pattern ids and may repeat, so one pattern is enough to fill the song to
    // its limit.
    p.song.assign(MAX_SONG, p.patterns[0].id);
    rig.composer->loadProject(p);
    EXPECT_FALSE(rig.find<QPushButton>("delete-track")->isEnabled());
    EXPECT_FALSE(rig.page().addPattern->isEnabled());
    EXPECT_FALSE(rig.page().duplicatePattern->isEnabled());
    EXPECT_FALSE(rig.page().addClip->isEnabled());
    EXPECT_EQ(withProperty(rig.page().patternTabs, "dataPattern").size(), 8u);
    EXPECT_EQ(rig.text("project-stats"), "1 track · 8 pattern");
}

TEST_F(Views, ADrumTrackShowsItsMessageAndNoNoteFieldsButKeepsItsInspector) {
    PageRig rig("en");
    const Track& kick = rig.composer->project().tracks[0];
    rig.composer->chooseTrack(kick.id);
    Page& page = rig.page();
    EXPECT_EQ(page.pianoStack->currentWidget(), page.drumMessage);
    EXPECT_EQ(rig.text("drum-name"), "Kick 808");
    // isHidden reports an explicit hide; isVisible would be false for both widgets here, since the
    // page itself is not shown.
    EXPECT_TRUE(page.editorControls->isHidden());
    EXPECT_FALSE(page.inspector->isHidden());
    EXPECT_EQ(page.editorHint->text(), "Tip: press A on your keyboard to play the selected drum sound.");
}

TEST_F(Views, NotesOutsideTheOctaveAreNotDrawnAndCounted) {
    PageRig rig("en");
    Project p = rig.composer->project();
    const std::string piano = p.tracks[3].id;  // Studio piano, selected
    Pattern& pat = p.patterns[0];
    // The roll covers pitches 48 to 72, so 47 and 73 fall just outside at either end and only 60
    // is drawn.
    for (auto& list : pat.notes)
        if (list.trackId == piano) list.notes = {makeNote(0, 47), makeNote(4, 60, 3, 0.05), makeNote(8, 73)};
    rig.composer->loadProject(p);
    rig.composer->chooseTrack(piano);
    const PianoData& data = rig.page().piano->data();
    ASSERT_EQ(data.notes.size(), 1u);
    EXPECT_EQ(data.notes[0].pitch, 60);
    // Steps are stored from 0 and spoken from 1, so the note made at step 4 is read as step 5.
    EXPECT_EQ(data.notes[0].accessibleName, "C4, step 5, length 3. Press Delete to remove.");
    EXPECT_EQ(data.notes[0].tooltip, "C4 · 3 step · 5%");
    EXPECT_EQ(data.base, 48);
    // Keys are listed from the top down: the first is C5, pitch 72, and the last is C3, the base
    // at 48.
    EXPECT_EQ(data.keyNames.front(), "C5");
    EXPECT_EQ(data.keyAccessible.back(), "Play C3");
    EXPECT_EQ(rig.page().editorHintCount->text(), "2 notes in other octaves");
    // A long note at step 5 lights only its first cell; the grid shows
    // notes whatever their pitch.
    const auto& row = rig.page().sequence->data().tracks[3];
    EXPECT_TRUE(row.on[4]);
    EXPECT_FALSE(row.on[5]);
    // This cell is lit by the pitch 47 note, which the roll leaves out.
    EXPECT_TRUE(row.on[0]);
}

TEST_F(Views, LibrarySearchMatchesNamesDescriptionsAndTypesInTheLanguage) {
    PageRig rig("en");
    auto names = [&rig](const char* query) {
        rig.page().instrumentSearch->setText(query);
        // Rendering directly makes the list current before it is read, whatever the text change
        // itself sets off.
        rig.views().renderLibrary();
        QStringList out;
        for (auto* b : withProperty(rig.page().instrumentList, "dataAdd")) out << b->property("dataAdd").toString();
        return out.join(",");
    };
    EXPECT_EQ(names("low"), "tom,epiano,bass,pad");
    EXPECT_EQ(names("SAMPLE_"), "");
    EXPECT_EQ(rig.text("library-empty"), "No sounds found.");
    // The search above found nothing, yet the count stays at 13: it gives the size of the library,
    // not the number of hits.
    EXPECT_EQ(rig.text("instrument-count"), "13 sounds");
    setLanguage("id");
    // The same query finds nothing once the language changes, since the search reads the texts of
    // the current language.
    EXPECT_EQ(names("low"), "");
    EXPECT_EQ(names(""), "kick,snare,hihat,openhat,clap,tom,piano,epiano,violin,bass,pluck,pad,bell");
}

TEST_F(Views, AScreenReaderReadsCellsAndNotes) {
    PageRig rig("en");
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(rig.page().sequence->content());
    ASSERT_NE(grid, nullptr);
    QStringList names;
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface* child = grid->child(i);
        if (child && child->text(QAccessible::Name) == "Kick 808, bar 1, step 1") {
            names << child->text(QAccessible::Name);
            EXPECT_TRUE(child->state().checked);  // the demo's kick starts on step 1
        }
    }
    // The check inside the loop never runs if the cell is missing, so this one proves it was
    // found, and found exactly once.
    EXPECT_EQ(names, QStringList{"Kick 808, bar 1, step 1"});

    QAccessibleInterface* roll = QAccessible::queryAccessibleInterface(rig.page().piano->grid());
    ASSERT_NE(roll, nullptr);
    EXPECT_TRUE(roll->text(QAccessible::Name).startsWith("Piano roll Studio piano."));
    ASSERT_GT(roll->childCount(), 0);
    EXPECT_TRUE(roll->child(0)->text(QAccessible::Name).endsWith("Press Delete to remove."));
}

}  // namespace
}  // namespace tembrel::ui::testing
