// Each control of the page driven with real input, checked on the composer:
// one row per control whose effect differs.

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <functional>

#include "page_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui::testing {
namespace {

// Runs tables of real mouse and key input against a page and checks what arrives in the composer.
// For each row the Bindings test copies the project and notes the undo depth, runs act, gives the
// copy to check, and then demands exactly undoSteps new history entries. Controls that only change
// the editor's state or open a dialog therefore expect 0. Further tests cover the undo and redo
// buttons, the drawer of the narrow layout and files dropped on the page.
struct BindingCase {
    const char* name;
    std::function<void(PageRig&)> act;
    std::function<void(PageRig&, const Project& before)> check;
    int undoSteps;  // how many the input records
};

// Looks the pattern up anew on each call, so a check sees the state after the input. The same
// holds for the track below.
const Pattern& selectedPattern(PageRig& r) { return pattern(r.composer->project(), r.composer->editor()); }
const Track& selectedTrack(PageRig& r) { return track(r.composer->project(), r.composer->editor()); }
template <class W>
W* byId(PageRig& r, const char* id) {
    // Matches both the object name and the widget class, at any depth below the page.
    W* w = r.page().findChild<W*>(id);
    // A fatal ASSERT can't be used in a function that returns a value, so the failure is recorded
    // here and the null goes back to the caller.
    if (!w) ADD_FAILURE() << "no " << id;
    return w;
}
// Replaces the whole text of the field and commits it with Return. Without the selection the keys
// would be added to what is already there.
void typeInto(QWidget* field, const QString& text) {
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The expected numbers rest on the rig's starting project: tempo 100, the fourth track selected
// and its volume at 0.70. Changing that project means changing these rows as well. Typed tempos
// are brought into range before they are stored, so 300 becomes 240 and 120.6 becomes 121, while 0
// becomes the default of 100, which is already set and so records no step.
const BindingCase CASES[] = {
    {"StepCellToggles",
     [](PageRig& r) {
         SequenceView* view = r.page().sequence;
         // The rectangle is in the view's coordinates, but the click has to go to the child that
         // lies at that point, so the position is mapped into the child below.
         const QPoint at = view->cellRect({r.composer->project().tracks[0].id, 1}).center();
         QWidget* content = view->childAt(at);
         ASSERT_TRUE(content);
         QTest::mouseClick(content, Qt::LeftButton, {}, content->mapFrom(view, at));
     },
     [](PageRig& r, const Project& before) {
         // One more note than before, so the cell at step 1 of the first track has to be empty at
         // the start.
         EXPECT_EQ(selectedPattern(r).find(r.composer->project().tracks[0].id)->size(),
                   before.patterns[0].find(before.tracks[0].id)->size() + 1);
     },
     1},
    {"TypedTempoAboveTheRangeClamps", [](PageRig& r) { typeInto(r.page().bpm, "300"); },
     [](PageRig& r, const Project&) {
         EXPECT_EQ(r.composer->project().bpm, 240);
         // The field must be rewritten too, or it would go on showing 300 beside a tempo of 240.
         EXPECT_EQ(r.page().bpm->text(), "240");
     },
     1},
    {"TypedZeroTempoIsTheDefault", [](PageRig& r) { typeInto(r.page().bpm, "0"); },
     [](PageRig& r, const Project&) { EXPECT_EQ(r.page().bpm->text(), "100"); }, 0},
    {"FractionalTempoRounds", [](PageRig& r) { typeInto(r.page().bpm, "120.6"); },
     [](PageRig& r, const Project&) { EXPECT_EQ(r.composer->project().bpm, 121); }, 1},
    {"TempoUp", [](PageRig& r) { QTest::mouseClick(r.page().bpmUp, Qt::LeftButton); },
     [](PageRig& r, const Project&) { EXPECT_EQ(r.composer->project().bpm, 101); }, 1},
    {"SwingByKeyIsOneStepAndShowsItsValue",
     [](PageRig& r) {
         r.page().swing->setFocus();
         QTest::keyClick(r.page().swing, Qt::Key_Right);
     },
     [](PageRig& r, const Project& before) {
         // Compared with a tolerance because steps of 0.01 have no exact binary form.
         EXPECT_NEAR(r.composer->project().swing, before.swing + 0.01, 1e-9);
         // Rounded before the step is added, since the product can fall just short: 0.29 * 100
         // comes out slightly below 29, which truncation would turn into 28. With lround() that
         // swing gives 29 + 1, shown as 30%.
         EXPECT_EQ(r.page().swingValue->text(), QString::number(std::lround(before.swing * 100) + 1) + "%");
     },
     1},
    {"MasterByAClickOnTheGrooveIsOneStep",
     [](PageRig& r) { QTest::mouseClick(r.page().master, Qt::LeftButton, {}, QPoint(2, r.page().master->height() / 2)); },
     [](PageRig& r, const Project& before) { EXPECT_LT(r.composer->project().master, before.master); }, 1},
    {"InspectorVolumeByKey",
     [](PageRig& r) {
         auto* s = byId<QSlider>(r, "track-volume");
         s->setFocus();
         QTest::keyClick(s, Qt::Key_Right);
     },
     [](PageRig& r, const Project&) {
         // One key step of 0.01 up from 0.70.
         EXPECT_NEAR(selectedTrack(r).volume, 0.71, 1e-9);
         EXPECT_EQ(byId<QLabel>(r, "track-volume-value")->text(), "71%");
     },
     1},
    {"InspectorPanShowsItsSide",
     [](PageRig& r) {
         auto* s = byId<QSlider>(r, "track-pan");
         s->setFocus();
         // End jumps to the slider's maximum, which is a pan of 1, fully to one side.
         QTest::keyClick(s, Qt::Key_End);
     },
     [](PageRig& r, const Project&) {
         EXPECT_NEAR(selectedTrack(r).pan, 1, 1e-9);
         // The expected text comes from panLabel(), so this checks that the label follows the
         // value and not how the side is worded.
         EXPECT_EQ(byId<QLabel>(r, "track-pan-value")->text(), QString::fromStdString(panLabel(1)));
     },
     1},
    {"MixerFaderByKey",
     [](PageRig& r) {
         // The mixer has to be the open tab before its fader can take focus and keys.
         QTest::mouseClick(r.page().tabMixer, Qt::LeftButton);
         QSlider* fader = nullptr;
         // Faders are told apart by a property holding their track's id, here the second track,
         // which is not the selected one. That shows the fader edits its own track and not the
         // selection.
         for (QSlider* s : r.page().findChildren<QSlider*>())
             if (s->property("dataMixer").toString() == QString::fromStdString(r.composer->project().tracks[1].id)) fader = s;
         ASSERT_TRUE(fader);
         fader->setFocus();
         QTest::keyClick(fader, Qt::Key_Down);
     },
     [](PageRig& r, const Project& before) {
         EXPECT_NEAR(r.composer->project().tracks[1].volume, before.tracks[1].volume - 0.01, 1e-9);
     },
     1},
    {"LibraryAddsATrack",
     [](PageRig& r) {
         // Tries the object name first and then the property that says which instrument a button
         // adds, so either way of marking the button will do.
         auto* add = r.page().findChild<QPushButton*>("add-bell");
         if (!add)
             for (QPushButton* b : r.page().findChildren<QPushButton*>())
                 if (b->property("dataAdd").toString() == "bell") add = b;
         ASSERT_TRUE(add);
         QTest::mouseClick(add, Qt::LeftButton);
     },
     [](PageRig& r, const Project& before) {
         ASSERT_EQ(r.composer->project().tracks.size(), before.tracks.size() + 1);
         // A new track goes to the end of the list.
         EXPECT_EQ(r.composer->project().tracks.back().type, "bell");
     },
     1},
    {"PatternLengthByKey",
     [](PageRig& r) {
         r.page().patternLength->setFocus();
         // Down moves the combo box to its next entry, which is a length of 64.
         QTest::keyClick(r.page().patternLength, Qt::Key_Down);
     },
     [](PageRig& r, const Project&) { EXPECT_EQ(selectedPattern(r).length, 64); }, 1},
    {"AddPattern", [](PageRig& r) { QTest::mouseClick(r.page().addPattern, Qt::LeftButton); },
     [](PageRig& r, const Project& before) {
         EXPECT_EQ(r.composer->project().patterns.size(), before.patterns.size() + 1);
     },
     1},
    {"DuplicatePattern", [](PageRig& r) { QTest::mouseClick(r.page().duplicatePattern, Qt::LeftButton); },
     [](PageRig& r, const Project& before) {
         // The copy is the last pattern, and it is compared by its number of notes, not note by
         // note.
         EXPECT_EQ(r.composer->project().patterns.back().noteCount(), before.patterns[0].noteCount());
     },
     1},
    {"ClearPatternAsksFirst", [](PageRig& r) { QTest::mouseClick(r.page().clearPattern, Qt::LeftButton); },
     [](PageRig& r, const Project& before) {
         // Clearing waits for an answer: the dialog is open, the project is untouched and no undo
         // step has been recorded yet.
         EXPECT_TRUE(r.page().confirmDialog->isOpen());
         EXPECT_EQ(r.composer->project(), before);
     },
     0},
    {"AddClip", [](PageRig& r) { QTest::mouseClick(r.page().addClip, Qt::LeftButton); },
     [](PageRig& r, const Project& before) { EXPECT_EQ(r.composer->project().song.size(), before.song.size() + 1); },
     1},
    {"OctaveByKey",
     [](PageRig& r) {
         r.page().octave->setFocus();
         QTest::keyClick(r.page().octave, Qt::Key_Down);
     },
     [](PageRig& r, const Project&) {
         // Octave, note length and velocity belong to the editor and not to the project, which is
         // why these rows record no undo step.
         EXPECT_EQ(r.composer->editor().octave, 4);
         // The piano roll has to follow the editor; its lowest note is 60 when the octave is 4.
         EXPECT_EQ(r.page().piano->data().base, 60);
     },
     0},
    {"NoteLengthByKey",
     [](PageRig& r) {
         r.page().noteLength->setFocus();
         QTest::keyClick(r.page().noteLength, Qt::Key_Down);
     },
     [](PageRig& r, const Project&) { EXPECT_EQ(r.composer->editor().noteLength, 4); }, 0},
    {"VelocityByKey",
     [](PageRig& r) {
         r.page().velocity->setFocus();
         QTest::keyClick(r.page().velocity, Qt::Key_Down);
     },
     [](PageRig& r, const Project&) { EXPECT_EQ(r.composer->editor().noteVelocity, 1.0); }, 0},
    {"TrackSourceByKey",
     [](PageRig& r) {
         // The check compares the new type with tracks[3], so this row depends on the fourth track
         // being the selected one.
         auto* source = byId<QComboBox>(r, "track-source");
         source->setFocus();
         QTest::keyClick(source, Qt::Key_Down);
     },
     [](PageRig& r, const Project& before) { EXPECT_NE(selectedTrack(r).type, before.tracks[3].type); }, 1},
    {"ClearTrack", [](PageRig& r) { QTest::mouseClick(byId<QPushButton>(r, "clear-track"), Qt::LeftButton); },
     [](PageRig& r, const Project&) { EXPECT_TRUE(selectedPattern(r).find(selectedTrack(r).id)->empty()); }, 1},
    {"DeleteTrackAsksFirst", [](PageRig& r) { QTest::mouseClick(byId<QPushButton>(r, "delete-track"), Qt::LeftButton); },
     [](PageRig& r, const Project&) { EXPECT_TRUE(r.page().confirmDialog->isOpen()); }, 0},
    {"NewProjectAsksFirst", [](PageRig& r) { QTest::mouseClick(r.page().newProject, Qt::LeftButton); },
     [](PageRig& r, const Project&) { EXPECT_TRUE(r.page().confirmDialog->isOpen()); }, 0},
};

// Finds a clip's button by its properties. isHidden() is true only for a widget hidden explicitly
// or never shown itself, so a button whose parent is out of view still counts, while a hidden
// leftover with the same index is passed over.
QPushButton* clip(PageRig& r, int index) {
    for (QPushButton* b : r.page().findChildren<QPushButton*>())
        if (b->property("cls").toString() == "clip" && b->property("dataClip").toInt() == index && !b->isHidden())
            return b;
    ADD_FAILURE() << "no clip " << index;
    return nullptr;
}
// Builds the event by hand so that its reason can be chosen. The two menu rows differ in nothing
// else, so the reason alone decides whether the clip goes.
void contextMenu(QWidget* w, QContextMenuEvent::Reason reason) {
    QContextMenuEvent event(reason, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QApplication::sendEvent(w, &event);
}

// Rows that need the two helpers above, run by the same test under a second prefix.
const BindingCase MORE_CASES[] = {
    {"TheMousesMenuOnAClipRemovesIt", [](PageRig& r) { contextMenu(clip(r, 1), QContextMenuEvent::Mouse); },
     [](PageRig& r, const Project& before) { EXPECT_EQ(r.composer->project().song.size(), before.song.size() - 1); },
     1},
    {"TheKeyboardsMenuOnAClipDoesNot", [](PageRig& r) { contextMenu(clip(r, 1), QContextMenuEvent::Keyboard); },
     [](PageRig& r, const Project& before) { EXPECT_EQ(r.composer->project(), before); }, 0},
    {"ImportAudioOpensTheSampleDialogWithAFreshStatus",
     [](PageRig& r) {
         // Leaves an old message in place, so the empty status afterwards proves that opening the
         // dialog cleared it.
         r.ui.setSampleStatus("old");
         QTest::mouseClick(r.page().importAudio, Qt::LeftButton);
     },
     [](PageRig& r, const Project&) {
         EXPECT_TRUE(r.page().sampleDialog->isOpen());
         EXPECT_EQ(r.page().sampleDialog->status()->text(), "");
     },
     0},
    {"ChooseAudioOpensTheAudioChooser",
     [](PageRig& r) {
         // The choose button sits in the sample dialog, so that has to be opened first.
         QTest::mouseClick(r.page().importAudio, Qt::LeftButton);
         QTest::mouseClick(r.page().sampleDialog->choose(), Qt::LeftButton);
     },
     [](PageRig& r, const Project&) {
         auto* chooser = r.page().findChild<QFileDialog*>("audio-files");
         ASSERT_TRUE(chooser);
         EXPECT_TRUE(chooser->isVisible());
         // Several files may be picked at once.
         EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFiles);
         // Closes the chooser so it is not left open when the rig is taken down.
         chooser->reject();
     },
     0},
    {"OpenProjectOpensTheProjectChooser", [](PageRig& r) { QTest::mouseClick(r.page().openProject, Qt::LeftButton); },
     [](PageRig& r, const Project&) {
         // Asks for no name, so any file dialog below the page would be accepted here.
         auto* chooser = r.page().findChild<QFileDialog*>();
         ASSERT_TRUE(chooser);
         EXPECT_TRUE(chooser->isVisible());
         chooser->reject();
     },
     0},
};

class Bindings : public ::testing::TestWithParam<BindingCase> {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_P(Bindings, TheControlReachesItsOperation) {
    const BindingCase& c = GetParam();
    PageRig rig("en");
    rig.page().resize(1800, 1400);
    rig.page().show();
    // Without an active window the setFocus() calls in the rows would not give a control the real
    // keyboard focus.
    QApplication::setActiveWindow(&rig.page());
    QApplication::processEvents();
    // A full copy, because act changes the composer's own project.
    const Project before = rig.composer->project();
    const auto depth = rig.composer->history().undoDepth();
    // An ASSERT that fails inside act leaves only that lambda. The check and the depth comparison
    // still run, so one missing widget can show up as several failures.
    c.act(rig);
    c.check(rig, before);
    // An exact count, so an input that records two steps fails just like one that records none.
    EXPECT_EQ(rig.composer->history().undoDepth(), depth + static_cast<std::size_t>(c.undoSteps));
}

INSTANTIATE_TEST_SUITE_P(Controls, Bindings, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Menus, Bindings, ::testing::ValuesIn(MORE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BindingsUndo, TheUndoAndRedoButtonsWalkTheHistory) {
    ensureApp();
    PageRig rig("en");
    rig.page().show();
    QTest::mouseClick(rig.page().bpmUp, Qt::LeftButton);
    // A click on a disabled button does nothing, so this tells a button that was never enabled
    // from an undo that did not work.
    ASSERT_TRUE(rig.page().undo->isEnabled());
    QTest::mouseClick(rig.page().undo, Qt::LeftButton);
    // The click on the up button took the tempo from 100 to 101; undo goes back to 100 and redo to
    // 101 again.
    EXPECT_EQ(rig.composer->project().bpm, 100);
    QTest::mouseClick(rig.page().redo, Qt::LeftButton);
    EXPECT_EQ(rig.composer->project().bpm, 101);
}

// Where a person's press lands on the page: the topmost widget there.
void pressAt(Page& page, QPoint at) {
    // Returns the innermost child at the point, or null where only the page itself is. A widget
    // covered by another is therefore not hit, just as with a real press.
    QWidget* target = page.childAt(at);
    ASSERT_TRUE(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&page, at));
}
// In page coordinates, as pressAt() expects them.
QPoint middleOf(Page& page, QWidget* w) { return w->mapTo(&page, w->rect().center()); }

TEST(Drawer, ItsToggleShowsTheStateAndAPressOutsideClosesItButAddTrackKeepsIt) {
    ensureApp();
    PageRig rig("en");
    Page& p = rig.page();
    p.resize(880, 900);
    p.show();
    QApplication::processEvents();
    // The drawer exists only in the narrow layout, and a width of 880 must select it for the rest
    // to mean anything.
    ASSERT_TRUE(p.sizeClass().drawer);

    QTest::mouseClick(p.libraryToggle, Qt::LeftButton);
    ASSERT_TRUE(p.drawerOpen());
    EXPECT_TRUE(p.libraryToggle->property("expanded").toBool());

    pressAt(p, middleOf(p, p.instrumentSearch));
    EXPECT_TRUE(p.drawerOpen()) << "a press inside the drawer";

    pressAt(p, middleOf(p, p.addTrack));
    EXPECT_TRUE(p.drawerOpen()) << "add-track keeps it open";
    // Keeping the drawer open is half of what the button does; it also puts the cursor in the
    // instrument search.
    EXPECT_TRUE(p.instrumentSearch->hasFocus());

    const Project before = rig.composer->project();
    // 20 px in from the right edge at half the height, which is (860, 450) here and lies outside
    // the drawer.
    pressAt(p, QPoint(p.width() - 20, p.height() / 2));
    EXPECT_FALSE(p.drawerOpen());
    EXPECT_FALSE(p.libraryToggle->property("expanded").toBool());
    EXPECT_EQ(rig.composer->project(), before) << "the press only closed the drawer";
}

}  // namespace
}  // namespace tembrel::ui::testing

namespace tembrel::ui::testing {
namespace {

struct DropCase {
    const char* name;
    std::vector<const char*> files;  // made in a temporary folder; "-" a path that does not exist
    bool refused;                     // the toast, and no change
};

class Drops : public ::testing::TestWithParam<DropCase> {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_P(Drops, FilesDroppedOnThePage) {
    const DropCase& c = GetParam();
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (const char* name : c.files) {
        // Compared through std::string because == on two char pointers compares addresses. The
        // missing file still gets an audio extension, so only its absence can be the reason for
        // refusing it.
        const QString path = dir.filePath(name == std::string("-") ? "missing.wav" : name);
        if (name != std::string("-")) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Junk on purpose: the test is about which route a file takes, and both import and
            // open have to answer even when they can't read it.
            f.write("not really audio");
        }
        urls << QUrl::fromLocalFile(path);
    }
    PageRig rig("en");
    rig.page().show();
    const Project before = rig.composer->project();
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.page(), &enter);
    // Holds for the refused rows as well, so the choice between files is made at the drop and not
    // while dragging.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.page(), &drop);
    // The text is compared too, because a toast about something else, such as a project that can't
    // be read, must not count as this refusal.
    const bool toasted = rig.page().toast->shown() && rig.page().toast->text() == "Drop audio files, or one .tbq project file.";
    EXPECT_EQ(toasted, c.refused);
    if (c.refused) {
        EXPECT_EQ(rig.composer->project(), before);
    } else {
        // Handed to the import or the open, which answered (these files are not what they claim).
        const bool answered = !rig.page().sampleDialog->status()->text().isEmpty() || rig.page().toast->shown();
        // A silent drop would fail here: there has to be a status in the sample dialog or a toast.
        EXPECT_TRUE(answered);
    }
}

// Files are sorted by extension whatever its case, as snare.MP3 shows. Audio may come in any
// number, but a project must come alone: two of them, or one mixed with audio, are refused as a
// whole and nothing is imported.
const DropCase DROP_CASES[] = {
    {"AudioFilesImport", {"kick.wav", "snare.MP3"}, false},
    {"OneProjectOpens", {"song.tbq"}, false},
    {"TwoProjectsAreRefused", {"a.tbq", "b.tbq"}, true},
    {"AudioAndAProjectAreRefused", {"kick.wav", "song.tbq"}, true},
    {"OtherFilesAreRefused", {"notes.txt"}, true},
    {"AMissingFileIsRefused", {"-"}, true},
};

INSTANTIATE_TEST_SUITE_P(Files, Drops, ::testing::ValuesIn(DROP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrel::ui::testing
