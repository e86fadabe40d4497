// The keyboard map's order, with real key events on a small window, and
// the page's own map acting on the composer.

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "page_fixture.h"
#include "ui/page/keyboard.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui::testing {
namespace {

// A window with a name field, a number field, a button and a focusable
// grid; every action writes a word into the log.
struct MapRig {
    // Declared first because the widgets below take it as parent while they are initialised; it
    // also deletes them.
    QWidget window;
    QLineEdit* name = new QLineEdit(&window);
    QSpinBox* number = new QSpinBox(&window);
    QPushButton* button = new QPushButton("b", &window);
    QWidget* grid = new QWidget(&window);
    // The callbacks read these when a key arrives, so a test may set them after the map is built.
    // The last two are also what the note callbacks return: whether there was a note to act on.
    bool dialog = false, noteFocused = true, noteInRoll = true;
    QStringList log;
    KeyboardMap* map;

    MapRig() {
        auto* l = new QVBoxLayout(&window);
        // The casts give the braced list a single element type; without them the loop could not
        // deduce one.
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(number), static_cast<QWidget*>(button), grid})
            l->addWidget(w);
        // A plain widget takes no focus from Tab or a click by default.
        grid->setFocusPolicy(Qt::StrongFocus);
        // An empty widget has no size of its own, so the layout could otherwise squeeze it to
        // nothing.
        grid->setMinimumHeight(40);
        // Each callback captures this rig, so the rig must stay where it is while the map lives.
        // Saving logs a different word if the name field still has focus; the case that saves from
        // the field expects plain "save", which proves that the field gave up focus first.
        map = new KeyboardMap(&window, name, grid,
                              {.dialogOpen = [this] { return dialog; },
                               .save = [this] { log << (name->hasFocus() ? "save(name focused)" : "save"); },
                               .history = [this](bool redo) { log << (redo ? "redo" : "undo"); },
                               .playPause = [this] { log << "play"; },
                               .escape = [this] { log << "escape"; },
                               .removeFocusedNote =
                                   [this] {
                                       if (noteFocused) log << "delete";
                                       return noteFocused;
                                   },
                               .arrow =
                                   [this](ArrowKey k, bool shift) {
                                       // The direction is logged as the enum's number: the cases
                                       // below expect 0 for left, 1 for right and 2 for up.
                                       if (noteInRoll) log << QString("arrow%1%2").arg(int(k)).arg(shift ? "+shift" : "");
                                       return noteInRoll;
                                   },
                               .noteKey =
                                   [this](char32_t c) {
                                       // The test ignores case but the log keeps the letter as
                                       // received, so "note k" for Shift+K shows that the map
                                       // hands over a lower-case letter.
                                       const bool note = QString("awsedftgyhujk").contains(QChar(c).toLower());
                                       if (note) log << QString("note ") + QChar(c);
                                       return note;
                                   }});
        window.show();
        // A widget has keyboard focus only while its window is the active one.
        QApplication::setActiveWindow(&window);
    }
    QWidget* focusOn(const QString& which) {
        if (which == "name") return name;
        if (which == "number") return number;
        if (which == "grid") return grid;
        // Any other word, a misspelt one included, falls through to the button.
        return button;
    }
};

struct KeyCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* focus;  // name, number, button, grid
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* expected;  // the log, words joined by ","
    bool dialog = false;
    bool noteFocused = true;
    bool autoRepeat = false;
};

class KeyMap : public ::testing::TestWithParam<KeyCase> {
protected:
    // Runs before the suite's first test, so the application exists by the time a rig creates
    // widgets.
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_P(KeyMap, TakesTheFirstRowThatApplies) {
    const KeyCase& c = GetParam();
    // A fresh rig for each case starts with an empty log.
    MapRig rig;
    rig.dialog = c.dialog;
    rig.noteFocused = c.noteFocused;
    QWidget* focus = rig.focusOn(c.focus);
    focus->setFocus(Qt::TabFocusReason);
    // Stops here if focus did not arrive; the key would otherwise test the wrong starting point.
    ASSERT_TRUE(focus->hasFocus());
    // Only the hand-made repeat event below uses this text: a letter in lower case, a blank for
    // Space, and nothing for keys such as the arrows.
    const QString text = c.key >= Qt::Key_A && c.key <= Qt::Key_Z
                             ? QString(QChar(c.key)).toLower()
                             : (c.key == Qt::Key_Space ? QString(" ") : QString());
    if (c.autoRepeat) {
        // QTest's click makes a first press, never a repeat, so the event is built by hand with
        // the repeat flag as its last argument. No release follows, as while a key is held down.
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, text, true);
        QApplication::sendEvent(focus, &press);
    } else {
        QTest::keyClick(focus, c.key, c.mods);
    }
    // Compares the whole log, so a key that sets off two actions fails as surely as one that sets
    // off none; an empty string expects no action.
    EXPECT_EQ(rig.log.join(","), QString(c.expected));
}

// The trailing flags are positional: dialog, noteFocused, autoRepeat. A repeat case therefore has
// to spell out "false, true, true" to reach the last one.
const KeyCase KEY_CASES[] = {
    // name               focus     key            modifiers                          log
    {"DialogKeepsItsKeys", "button", Qt::Key_Space, Qt::NoModifier, "", true},
    {"DialogKeepsCtrlS", "name", Qt::Key_S, Qt::ControlModifier, "", true},
    {"CtrlSSavesFromAField", "name", Qt::Key_S, Qt::ControlModifier, "save"},
    {"CmdSSaves", "button", Qt::Key_S, Qt::MetaModifier, "save"},
    {"CtrlShiftSSaves", "grid", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "save"},
    {"SpaceInAFieldTypes", "name", Qt::Key_Space, Qt::NoModifier, ""},
    {"CtrlZInAFieldIsTheFields", "name", Qt::Key_Z, Qt::ControlModifier, ""},
    {"ArrowsInANumberField", "number", Qt::Key_Up, Qt::NoModifier, ""},
    {"CtrlZUndoes", "button", Qt::Key_Z, Qt::ControlModifier, "undo"},
    {"CtrlShiftZRedoes", "button", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "redo"},
    {"CtrlYRedoes", "grid", Qt::Key_Y, Qt::ControlModifier, "redo"},
    {"SpacePlays", "button", Qt::Key_Space, Qt::NoModifier, "play"},
    {"SpaceWithCtrlStillPlays", "grid", Qt::Key_Space, Qt::ControlModifier, "play"},
    {"RepeatedSpaceDoesNothing", "grid", Qt::Key_Space, Qt::NoModifier, "", false, true, true},
    {"EscapeStops", "button", Qt::Key_Escape, Qt::NoModifier, "escape"},
    {"DeleteRemovesTheFocusedNote", "button", Qt::Key_Delete, Qt::NoModifier, "delete"},
    {"BackspaceWithoutANoteDoesNothing", "button", Qt::Key_Backspace, Qt::NoModifier, "", false, false},
    {"ArrowsMoveOnlyFromTheGrid", "button", Qt::Key_Left, Qt::NoModifier, ""},
    {"ArrowMovesTheNote", "grid", Qt::Key_Left, Qt::NoModifier, "arrow0"},
    {"ShiftArrowResizes", "grid", Qt::Key_Right, Qt::ShiftModifier, "arrow1+shift"},
    {"RepeatedArrowsMoveEachTime", "grid", Qt::Key_Up, Qt::NoModifier, "arrow2", false, true, true},
    {"NoteKeyPlays", "button", Qt::Key_A, Qt::NoModifier, "note a"},
    {"NoteKeyWithShiftPlays", "grid", Qt::Key_K, Qt::ShiftModifier, "note k"},
    {"NoteKeyWithCtrlDoesNot", "grid", Qt::Key_A, Qt::ControlModifier, ""},
    {"NoteKeyWithAltDoesNot", "grid", Qt::Key_A, Qt::AltModifier, ""},
    {"RepeatedNoteKeyDoesNot", "grid", Qt::Key_A, Qt::NoModifier, "", false, true, true},
    {"NoteKeyInAFieldTypes", "name", Qt::Key_A, Qt::NoModifier, ""},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyMap, ::testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyMapPage, CtrlSCommitsTheNameBeingTypedAndTheKeysActOnTheComposer) {
    ensureApp();
    PageRig rig("en");
    rig.page().show();
    QApplication::setActiveWindow(&rig.page());
    QLineEdit* name = rig.page().projectName;
    name->setFocus(Qt::MouseFocusReason);
    // With the old name selected, the typing replaces it instead of adding to it.
    name->selectAll();
    QTest::keyClicks(name, "Night two");
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(rig.composer->project().name, "Night two") << "committed before the save";
    // Saving takes focus from the field, and that is how a half-typed name gets committed.
    EXPECT_FALSE(name->hasFocus());
    EXPECT_EQ(name->text(), "Night two");

    // Undo from the page, then a note moved by the arrows from the roll.
    QTest::keyClick(rig.page().play, Qt::Key_Z, Qt::ControlModifier);
    // The key goes to the play button because inside a text field Ctrl+Z belongs to the field. One
    // undo brings back the name the project started with.
    EXPECT_EQ(rig.composer->project().name, "Midnight sketches");
    QTest::keyClick(rig.page().play, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(rig.composer->project().name, "Night two");

    // The id and step are copied, as the roll's data changes with each edit.
    const std::string id = rig.page().piano->data().notes.front().id;
    const int step = rig.page().piano->data().notes.front().step;
    // A press and release without a move focuses the note and leaves its step alone, giving the
    // arrow key something to act on.
    rig.composer->pressNote(id, false);
    rig.composer->releaseNote();
    // Arrows move a note only while the grid has focus; from a button they do nothing.
    rig.page().piano->grid()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.page().piano->grid(), Qt::Key_Right);
    ASSERT_EQ(rig.composer->editor().focusedNote, id);
    const auto& notes = rig.page().piano->data().notes;
    // Found by id, so the check does not depend on the note keeping its place in the list.
    const auto moved = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.id == id; });
    ASSERT_NE(moved, notes.end());
    EXPECT_EQ(moved->step, step + 1);
    QTest::keyClick(rig.page().piano->grid(), Qt::Key_Delete);
    // Deleting must also clear the focus, or the editor would point at a note that no longer
    // exists.
    EXPECT_FALSE(rig.composer->editor().focusedNote);
    EXPECT_EQ(std::count_if(rig.page().piano->data().notes.begin(), rig.page().piano->data().notes.end(),
                            [&](const auto& n) { return n.id == id; }),
              0);
}

}  // namespace
}  // namespace tembrel::ui::testing
