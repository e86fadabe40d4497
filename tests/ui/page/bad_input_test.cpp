// Bad input from the person, with real input on a page whose composer has
// playback, an exporter and a save that waits for the test's answer. Each
// case shows the clamp or the message, that nothing changed the person did
// not change, and that the UI thread never stalled.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>

#include "base/error.h"
#include "page_fixture.h"
#include "tests/ui/page/watchdog.h"
#include "ui/dialogs/dialogs.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui::testing {
namespace {

using tembrel::testing::Watchdog;

// Drives a complete page with typed, pasted, dropped and repeated input, then compares the project
// and the undo depth with copies taken beforehand. Each case builds its own Rig, which joins
// composer, playback and exporter to one page and counts attempts to open an audio output.
// HeldSaver keeps a save unfinished until the test calls the stored callback. Where the input
// could be slow to handle, a Watchdog runs alongside and its longest gap must stay below this
// limit in milliseconds.
constexpr qint64 STALL_MS = 100;
// The toast start-up leaves, which stays up on the manual timers.
constexpr const char* NO_STORE = "No device store in this rig";

// The platform's save, held open until the test answers it.
struct HeldSaver final : FileSaver {
    int calls = 0;
    DoneFn pending;
    // Stores the callback without calling it, so from the composer's side the save is still
    // running when this returns.
    void downloadBlob(std::shared_ptr<const std::string>, const std::string&, const std::string&,
                      DoneFn done) override {
        ++calls;
        pending = std::move(done);
    }
};

// The page as the host wires it, but on manual timers, with work inline and
// a live audio whose every attempt to open an output is counted (and fails).
struct Rig {
    // Declared before the objects that hold pointers or references to them. Members are destroyed
    // in reverse order, so exporter, playback and composer go while the timers, ui and saver still
    // exist.
    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    HeldSaver saver;
    int outputsOpened = 0;
    std::unique_ptr<Composer> composer;
    std::unique_ptr<music::Playback> playback;
    std::unique_ptr<music::Exporter> exporter;

    Rig() {
        // Set before anything is built, since the cases compare English messages.
        setLanguage("en");
        // There is no playback yet at this point, so the composer gets the ui's proxy; the real
        // playback is handed over in attach() below.
        composer = std::make_unique<Composer>(ComposerServices{
            .view = &ui, .timers = &timers, .playback = &ui.playbackProxy(), .saver = &saver});
        // Asks the composer at each call instead of holding on to one project, so the exporter
        // works from the current one.
        auto project = [this]() -> const Project& { return composer->project(); };
        playback = std::make_unique<music::Playback>(
            timers, ui, ui, ui, [](std::string_view) { return nullptr; },
            [this]() -> std::unique_ptr<audio::BaseAudioContext> {
                // Counted before the throw, so an attempt to make sound leaves a trace although no
                // output ever opens.
                ++outputsOpened;
                throw UserError("no output here");
            });
        exporter = std::make_unique<music::Exporter>(
            timers, ui, ui,
            music::ExporterContext{.project = project,
                                   .selectedPattern = [this] { return composer->editor().selectedPattern; },
                                   .stopPlayback = [this] { composer->stopPlayback(); },
                                   .samples = {},
                                   .fileName = {}});
        // Comes before init(), so that start-up already has its services and the store failure to
        // report.
        ui.attach({.composer = composer.get(),
                   .playback = playback.get(),
                   .exporter = exporter.get(),
                   .storeFailure = NO_STORE,
                   .registerAgentTools = {}});
        ui.init();
        page().resize(1360, 860);
        page().show();
        // Qt reports a focus widget only within the active window, and the key input of the cases
        // depends on focus.
        QApplication::setActiveWindow(&page());
        QApplication::processEvents();
    }
    Page& page() { return *ui.page(); }
    // Falls back to the page when nothing has the focus, so a key press has a receiver in either
    // case.
    QWidget* focused() { return QApplication::focusWidget() ? QApplication::focusWidget() : &page(); }
};

class BadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApp(); }
};

// ---- export-repeat -------------------------------------------------------

struct RepeatCase {
    // Also becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores. The same goes for the other case tables here.
    const char* name;
    std::function<void(QSpinBox*)> type;
    int value;  // what the field holds once left
};

// Selecting everything first makes the keys replace the old value instead of being added to it:
// "9" over 4 gives 9, not 49 or 94.
void retype(QSpinBox* field, const char* keys) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, keys);
}

// Found by googletest through the argument's type, so a failure prints the case's name and not the
// raw bytes of the struct.
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

// The field starts at 4 in each row, so a row that expects 4 says the input left no trace.
const RepeatCase REPEAT_CASES[] = {
    {"LettersAreRefused",
     [](QSpinBox* f) {
         retype(f, "abc");
         QTest::keyClick(f, Qt::Key_Return);
     },
     4},
    {"LettersBetweenDigitsAreDropped",
     [](QSpinBox* f) {
         // The x is refused on its own and the digits around it stay, which leaves 12.
         retype(f, "1x2");
         QTest::keyClick(f, Qt::Key_Return);
     },
     12},
    {"AnExponentIsNotANumberHere",
     [](QSpinBox* f) {
         // The e is dropped like any other letter, so the field reads 11 and not the 10 that
         // exponent notation would give.
         retype(f, "1e1");
         QTest::keyClick(f, Qt::Key_Return);
     },
     11},
    {"LettersIntoAnEmptiedFieldThenLeaving",
     [](QSpinBox* f) {
         // The field is really empty here, as the letters are refused one by one. Leaving it must
         // bring back the last valid count, 4.
         QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(f, Qt::Key_Backspace);
         QTest::keyClicks(f, "xyz");
         QTest::keyClick(f, Qt::Key_Tab);
     },
     4},
    {"DigitsThenLettersThenLeaving",
     [](QSpinBox* f) {
         // The 9 is typed and then deleted again, so the field is empty when the q is refused. The
         // expected 9 shows that the last valid count comes back, not the 4 from before the
         // typing.
         retype(f, "9");
         QTest::keyClick(f, Qt::Key_Backspace);
         QTest::keyClicks(f, "q");
         QTest::keyClick(f, Qt::Key_Tab);
     },
     9},
};

class RepeatField : public BadInput, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatField, KeepsAValidCountAndTheEstimateFollowsIt) {
    const RepeatCase& c = GetParam();
    Rig rig;
    const Project before = rig.composer->project();
    // Typing a repeat count is no project edit, so this depth must be the same at the end.
    const auto depth = rig.composer->history().undoDepth();
    QTest::mouseClick(rig.page().exportOpen, Qt::LeftButton);
    ASSERT_TRUE(rig.page().exportDialog->isOpen());
    QSpinBox* repeat = rig.page().exportDialog->repeat();
    // The rows that end at 4 mean something only if the field begins there.
    ASSERT_EQ(repeat->value(), 4);
    repeat->setFocus(Qt::MouseFocusReason);

    c.type(repeat);

    EXPECT_EQ(repeat->value(), c.value);
    // Checked beside the value because a spin box can hold a valid number while its text is still
    // empty or half typed.
    EXPECT_EQ(repeat->text(), QString::number(c.value));
    // What the dialog shows is what the exporter makes of the field now.
    const QString shown = rig.page().exportDialog->estimate()->text();
    // Computes the estimate afresh. Had the dialog missed the last change of the field, the text
    // would now differ from the one read above.
    rig.exporter->updateExportEstimate();
    EXPECT_EQ(shown, rig.page().exportDialog->estimate()->text());
    EXPECT_TRUE(rig.page().exportDialog->render()->isEnabled());
    EXPECT_EQ(rig.composer->project(), before);
    EXPECT_EQ(rig.composer->history().undoDepth(), depth);
    EXPECT_EQ(rig.outputsOpened, 0) << "letters typed into the dialog are no note keys";
}

INSTANTIATE_TEST_SUITE_P(Typed, RepeatField, ::testing::ValuesIn(REPEAT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- project-name --------------------------------------------------------

struct PasteCase {
    const char* name;
    // Measured in UTF-16 units, while the stored name below is UTF-8.
    QString pasted;
    std::string stored;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

// Appends whole units until the length is reached or passed, then cuts to exactly that many UTF-16
// units. The cut can split a surrogate pair: 9999 units of a two-unit character take 5000 copies,
// and the last one loses its second half. The unit must not be empty, or the loop would never end.
QString repeated(const QString& unit, int units) {
    QString s;
    while (s.size() < units) s += unit;
    return s.left(units);
}

const PasteCase PASTE_CASES[] = {
    {"CutToSeventy", repeated("abcdefghij", 10000), [] {
         // Seven times ten letters are the 70 units that remain of the 10000 pasted.
         std::string s;
         for (int i = 0; i < 7; ++i) s += "abcdefghij";
         return s;
     }()},
    // 'a' then pairs: the 70th unit is the first half of a pair, which goes.
    {"APairSplitByTheCutIsDropped", "a" + repeated(QString::fromUtf8("\xF0\x9F\x8E\xB5"), 9999), [] {
         // One letter and 34 pairs make 1 + 34 * 2 = 69 units. Unit 70 would be the first half of
         // the 35th pair, and keeping it would leave text that is not valid Unicode, so the name
         // ends at 69.
         std::string s = "a";
         for (int i = 0; i < 34; ++i) s += "\xF0\x9F\x8E\xB5";
         return s;
     }()},
    {"OnlySpacesIsUntitled", QString(10000, ' '), "Untitled session"},
};

class PastedName : public BadInput, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PastedName, IsCutToTheModelsLimitAndStoredOnce) {
    const PasteCase& c = GetParam();
    Rig rig;
    // A copy of the project with only the name replaced, so the comparison at the end also catches
    // a change to anything else.
    Project expected = rig.composer->project();
    expected.name = c.stored;
    const auto depth = rig.composer->history().undoDepth();
    QApplication::clipboard()->setText(c.pasted);
    QLineEdit* name = rig.page().projectName;
    name->setFocus(Qt::MouseFocusReason);

    // Started after the rig is built, so the cost of building the page does not count as a stall.
    Watchdog dog;
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
    // Return stores the name, and the click below finishes the field a second time. The second
    // finish must find nothing new, or there would be two undo steps.
    QTest::keyClick(name, Qt::Key_Return);
    QTest::mouseClick(rig.page().stop, Qt::LeftButton);  // leaving the field finishes it again
    // Runs the event loop for a moment, so work that was only queued by the input is measured too.
    QTest::qWait(30);
    EXPECT_LT(dog.longestGapMs(), STALL_MS);

    EXPECT_EQ(rig.composer->project().name, c.stored);
    EXPECT_EQ(rig.composer->project(), expected);
    // The field itself must show the shortened name, not the text that was pasted.
    EXPECT_EQ(name->text().toStdString(), c.stored);
    EXPECT_EQ(rig.composer->history().undoDepth(), depth + 1);
    // Sent to the stop button because a line edit handles Ctrl+Z itself, as an undo of its own
    // text.
    QTest::keyClick(rig.page().stop, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rig.composer->project().name, "Midnight sketches") << "one step takes the paste back";
}

INSTANTIATE_TEST_SUITE_P(Pasted, PastedName, ::testing::ValuesIn(PASTE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- keys while a dialog opens -------------------------------------------

struct DialogCase {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to and which can be
    // compared with null.
    QPushButton* (*opener)(Page&);  // null: no dialog, the keys reach the composer
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// The row without a dialog is the control. It shows that each key does act on the composer when
// nothing is in the way; without it the other rows would also pass if the keys did nothing at all.
const DialogCase DIALOGS[] = {
    {"NoDialog", nullptr},
    {"Help", [](Page& p) { return p.helpOpen; }},
    {"Export", [](Page& p) { return p.exportOpen; }},
    {"Samples", [](Page& p) { return p.importAudio; }},
    {"Confirm", [](Page& p) { return p.clearPattern; }},
};

struct KeyPress {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};

void PrintTo(const KeyPress& k, std::ostream* os) { *os << k.name; }

const KeyPress KEYS[] = {
    {"Space", Qt::Key_Space, Qt::NoModifier},
    {"CtrlZ", Qt::Key_Z, Qt::ControlModifier},
    {"Delete", Qt::Key_Delete, Qt::NoModifier},
    {"NoteKeyA", Qt::Key_A, Qt::NoModifier},
};

// Pairs each of the five openers with each of the four keys, which gives 20 tests.
class KeysUnderADialog : public BadInput, public ::testing::WithParamInterface<std::tuple<DialogCase, KeyPress>> {};

TEST_P(KeysUnderADialog, NeverReachTheComposer) {
    const auto& [dialog, press] = GetParam();
    Rig rig;
    // Something each key would act on: a step to undo, a focused note, a
    // track to sound.
    QTest::mouseClick(rig.page().bpmUp, Qt::LeftButton);
    const std::string note = rig.page().piano->data().notes.front().id;
    rig.composer->pressNote(note, false);
    rig.composer->releaseNote();
    rig.page().play->setFocus(Qt::TabFocusReason);
    // Taken after the set-up, like the two copies below, so the traces the set-up leaves are not
    // mistaken for the key's.
    const int outputs = rig.outputsOpened;  // pressing the note sounded it
    const Project before = rig.composer->project();
    const auto depth = rig.composer->history().undoDepth();

    // Pressed at once after the click that opens the dialog, then again
    // once it has settled.
    if (dialog.opener) QTest::mouseClick(dialog.opener(rig.page()), Qt::LeftButton);
    // Goes to whatever has the focus right after the click, with no event processing in between.
    // This is the moment when a key could still slip through to the page behind the dialog.
    QTest::keyClick(rig.focused(), press.key, press.mods);
    QApplication::processEvents();
    if (dialog.opener) {
        // The first press must not have closed the dialog, or the second would no longer test a
        // key under an open one.
        ASSERT_TRUE(rig.page().dialogOpen());
        QTest::keyClick(rig.focused(), press.key, press.mods);
    }

    // The keys leave different traces, so one sign is enough. Ctrl+Z would take back the tempo
    // step and change project and depth, whereas a key that starts sound shows as one more attempt
    // to open an output, even though that attempt fails.
    const bool reached = rig.outputsOpened != outputs || rig.composer->project() != before ||
                         rig.composer->history().undoDepth() != depth || rig.playback->isPlaying();
    // Works in both directions: with a dialog nothing may have changed, and without one something
    // must have.
    EXPECT_EQ(reached, dialog.opener == nullptr);
    if (dialog.opener) {
        EXPECT_TRUE(rig.page().dialogOpen()) << "none of these keys closes it";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysUnderADialog,
                         ::testing::Combine(::testing::ValuesIn(DIALOGS), ::testing::ValuesIn(KEYS)),
                         [](const auto& info) {
                             // Joins the two names, as in Help_Space, so each combination can be
                             // picked out by itself.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- a 2 GB file dropped -------------------------------------------------

struct HugeDrop {
    const char* name;
    // The extension decides the route: .wav goes to the sample import and .tbq to opening a
    // project.
    const char* file;
    std::function<void(Rig&)> check;  // the message
};

void PrintTo(const HugeDrop& c, std::ostream* os) { *os << c.name; }

// The two routes answer in different places, the import in the status line of its dialog and the
// project in a toast, so each row brings its own check.
const HugeDrop HUGE_DROPS[] = {
    {"Audio", "huge.wav",
     [](Rig& r) {
         EXPECT_EQ(r.page().sampleDialog->status()->text(),
                   "No samples were added.\nhuge.wav: File size must be between 1 byte and 20 MB.");
         EXPECT_TRUE(r.page().sampleDialog->choose()->isEnabled()) << "the import has ended";
     }},
    {"Project", "huge.tbq",
     [](Rig& r) {
         EXPECT_TRUE(r.page().toast->shown());
         EXPECT_EQ(r.page().toast->text(), "Project too large. The limit is 85 MB.");
         // The refusal comes before any question about replacing the current project.
         EXPECT_FALSE(r.page().confirmDialog->isOpen());
     }},
};

class HugeFile : public BadInput, public ::testing::WithParamInterface<HugeDrop> {};

TEST_P(HugeFile, IsRefusedFromItsSizeWithoutAStall) {
    const HugeDrop& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(c.file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 2147483648 bytes, far above both limits of 20 MB and 85 MB. The LL matters, because the same
    // product in 32-bit int would overflow by one.
    ASSERT_TRUE(f.resize(2LL * 1024 * 1024 * 1024));  // sparse: nothing written
    f.close();
    Rig rig;
    const Project before = rig.composer->project();
    const auto depth = rig.composer->history().undoDepth();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(f.fileName())});

    Watchdog dog;
    // Sent straight to the page, as no real drag is running. The data object stays ours and must
    // outlive both events.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.page(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.page(), &drop);
    // A read that was only queued by the drop would run here and show up in the watchdog's gap.
    QTest::qWait(30);
    // Reading the 2 GB through would take many times longer.
    EXPECT_LT(dog.longestGapMs(), STALL_MS);

    c.check(rig);
    EXPECT_EQ(rig.composer->project(), before);
    EXPECT_EQ(rig.composer->history().undoDepth(), depth);
}

INSTANTIATE_TEST_SUITE_P(Dropped, HugeFile, ::testing::ValuesIn(HUGE_DROPS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Save pressed again while saving -------------------------------------

struct SaveEnd {
    const char* name;
    // Empty stands for success; a string is the reason the save failed.
    Failure answer;  // what the platform's save answers
    const char* toast;
};

void PrintTo(const SaveEnd& c, std::ostream* os) { *os << c.name; }

// In the second row the platform answers in Indonesian and the toast is in English, so the reason
// must be translated before it is shown, not passed through.
const SaveEnd SAVE_ENDS[] = {
    {"Saved", std::nullopt, "Project and samples saved"},
    {"Cancelled", std::string("Penyimpanan dibatalkan."), "Could not save: Save cancelled."},
};

class SaveTwice : public BadInput, public ::testing::WithParamInterface<SaveEnd> {};

TEST_P(SaveTwice, TheSecondPressIsIgnoredUntilTheFirstSaveEnds) {
    const SaveEnd& c = GetParam();
    Rig rig;
    // Saving and failing to save must both leave the project and its history as they are here.
    const Project before = rig.composer->project();
    const auto depth = rig.composer->history().undoDepth();
    QPushButton* save = rig.page().saveProject;

    Watchdog dog;
    // Together with the next two lines this asks for a save by double click, by single click and
    // by shortcut, all while the first one is still held open.
    QTest::mouseDClick(save, Qt::LeftButton);
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::keyClick(save, Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(30);
    EXPECT_LT(dog.longestGapMs(), STALL_MS);
    EXPECT_EQ(rig.saver.calls, 1) << "one save, one dialog";
    // The start-up toast is still up, so neither the running save nor the ignored presses have put
    // a message over it.
    EXPECT_EQ(rig.page().toast->text(), NO_STORE) << "nothing new to say while it runs";

    // Stops here if no save is waiting, since calling an empty std::function throws.
    ASSERT_TRUE(rig.saver.pending);
    // Empties the slot before calling. If the answer led straight to a new save, its callback
    // would land in a free slot and not be wiped afterwards.
    std::exchange(rig.saver.pending, nullptr)(c.answer);
    EXPECT_EQ(rig.page().toast->text(), c.toast);
    EXPECT_EQ(rig.composer->project(), before);
    EXPECT_EQ(rig.composer->history().undoDepth(), depth);

    // Holds for both rows: a cancelled save has to release the gate just as a successful one does.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(rig.saver.calls, 2) << "the gate opens again once the save has ended";
}

INSTANTIATE_TEST_SUITE_P(Ends, SaveTwice, ::testing::ValuesIn(SAVE_ENDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrel::ui::testing
