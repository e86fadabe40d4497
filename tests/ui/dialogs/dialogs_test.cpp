// The four dialogs and the toast on a page: their controls and defaults,
// the ways out of a dialog, the one pending confirmation, the notice's
// timing and place, and their texts in both languages.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "ui/dialogs/dialogs.h"
#include "ui/page/localize.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tembrel::ui {
namespace {

// Widgets need a QApplication, so googletest makes it once, before the first test, and the tests
// share it.
struct QtApp : ::testing::Environment {
    void SetUp() override {
        // Set before the application is constructed, because that is when the platform is chosen.
        // A platform given from outside is kept; without one, no display is needed.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qunsetenv("TEMBREL_TOUCH_UI");
        // QApplication keeps references to argc and argv for as long as it lives, so they must
        // outlast this call.
        static int argc = 1;
        static char name[] = "ui_dialogs_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    // Not deleted here, so it outlives the widgets of each fixture.
    QApplication* app = nullptr;
};
// The variable exists so that registration happens during static initialisation, before the tests
// run. googletest owns the environment and deletes it.
const auto* const qtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// The widgets are made in Indonesian, the page's own language.
struct Indonesian {
    Indonesian() { setLanguage("id"); }
};

// Indonesian is a base class so that the language is set before the members below are built.
// Member order matters too: page comes first and is destroyed last, so each dialog leaves it
// before it could try to delete a child that is not on the heap; timers likewise outlives toast.
struct Page : ::testing::Test, Indonesian {
    Page() {
        page.resize(1000, 700);
        // A child of a hidden page is never visible, so without this the checks that a closed
        // dialog is not visible would prove nothing.
        page.show();
    }
    // The language outlives the fixture; a test that switched to English must not pass it on.
    ~Page() override { setLanguage("id"); }

    // Searches the whole tree below page by object name and type; a widget of another type counts
    // as not found. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value, so a miss is recorded and null still goes to the caller.
    template <typename T = QWidget>
    T* find(const char* id) {
        T* found = page.findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    QString textOf(const char* id) { return find<QLabel>(id)->text(); }

    QWidget page;
    HelpDialog help{&page};
    ExportDialogWidget exporter{&page};
    ConfirmDialog confirm{&page};
    SampleDialog sample{&page};
    ManualTimers timers;
    Toast toast{&page, timers};
};

// ------------------------------------------------------------- structure

using Dialogs = Page;

TEST_F(Dialogs, EachDialogIsItsFrameHiddenUntilOpened) {
    const std::pair<const char*, Modal*> dialogs[] = {
        {"help-dialog", &help}, {"export-dialog", &exporter}, {"confirm-dialog", &confirm}, {"sample-dialog", &sample}};
    for (auto [id, modal] : dialogs) {
        SCOPED_TRACE(id);
        // The id belongs to the visible frame, not to the Modal around it, which covers the page.
        EXPECT_EQ(find(id), modal->frame());
        EXPECT_FALSE(modal->isOpen());
        EXPECT_FALSE(modal->frame()->isVisible());
        EXPECT_EQ(modal->closeButton()->accessibleName(), "Tutup");
    }
    EXPECT_EQ(help.title()->text(), "Ruang untuk ide musikmu.");
    EXPECT_EQ(exporter.title()->text(), "Ekspor musikmu");
    EXPECT_EQ(sample.title()->text(), "Impor suara sendiri");
    // The sample dialog's close button is the "×" character, the others the icon.
    EXPECT_EQ(sample.closeButton()->text(), "\u00D7");
    EXPECT_TRUE(sample.closeButton()->icon().isNull());
    EXPECT_FALSE(help.closeButton()->icon().isNull());
}

TEST_F(Dialogs, ExportControlsAndDefaults) {
    auto* source = find<QComboBox>("export-source");
    EXPECT_EQ(source, exporter.source());
    ASSERT_EQ(source->count(), 2);
    // The item data are the same keys in either language; only the item texts are translated.
    EXPECT_EQ(source->itemData(0).toString(), "pattern");
    EXPECT_EQ(source->itemData(1).toString(), "song");
    EXPECT_EQ(source->itemText(0), "Pattern terpilih");
    EXPECT_EQ(source->itemText(1), "Susunan lagu");
    EXPECT_EQ(source->currentIndex(), 0);
    EXPECT_EQ(source->width(), 145);

    auto* repeat = find<QSpinBox>("export-repeat");
    EXPECT_EQ(repeat->minimum(), 1);
    EXPECT_EQ(repeat->maximum(), 16);
    EXPECT_EQ(repeat->value(), 4);
    EXPECT_TRUE(find<QCheckBox>("export-tail")->isChecked());
    EXPECT_EQ(textOf("export-estimate"), "");
    EXPECT_EQ(textOf("export-status"), "Mute, solo, volume, pan, dan reverb ikut diterapkan.");

    auto* render = find<QPushButton>("export-render");
    EXPECT_EQ(render, exporter.render());
    EXPECT_EQ(render->text(), "Unduh WAV");
    EXPECT_EQ(render->property("variant").toString(), "solid");
    EXPECT_FALSE(render->icon().isNull());
    EXPECT_FALSE(render->property("dataClose").toBool());
}

TEST_F(Dialogs, ConfirmAndSampleControlsAndDefaults) {
    // Title and message stay empty until ask() fills them.
    EXPECT_EQ(textOf("confirm-title"), "");
    EXPECT_EQ(textOf("confirm-message"), "");
    auto* action = find<QPushButton>("confirm-action");
    EXPECT_EQ(action->text(), "Lanjutkan");
    EXPECT_EQ(action->property("variant").toString(), "solid");
    EXPECT_FALSE(confirm.pending());

    auto* mode = find<QComboBox>("sample-mode");
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->itemData(0).toString(), "drum");
    EXPECT_EQ(mode->itemData(1).toString(), "melodic");
    EXPECT_EQ(mode->currentIndex(), 0);

    auto* root = find<QComboBox>("sample-root");
    // One entry per semitone from 24 to 96, both included: 96 - 24 + 1 = 73. The default 60 is
    // entry 36, three octaves above C1, hence C4.
    ASSERT_EQ(root->count(), 73);
    EXPECT_EQ(root->itemText(0), "C1");
    EXPECT_EQ(root->itemData(0).toInt(), 24);
    EXPECT_EQ(root->itemText(72), "C7");
    EXPECT_EQ(root->currentData().toInt(), 60);
    EXPECT_EQ(root->currentText(), "C4");
    EXPECT_EQ(root->width(), 190);

    // Drum is the mode at first, and the root note is offered only for the melodic one.
    EXPECT_TRUE(find("sample-root-field")->isHidden());
    auto* status = find<QLabel>("sample-status");
    EXPECT_TRUE(status->wordWrap());
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QPushButton>("choose-audio")->text(), "Pilih file audio");
}

TEST_F(Dialogs, RootFieldFollowsTheSampleMode) {
    // The dialog stays closed here, so isVisible() would be false in both modes; isHidden() tells
    // the field's own state.
    QWidget* field = sample.rootField();
    sample.mode()->setCurrentIndex(1);
    EXPECT_FALSE(field->isHidden());
    sample.mode()->setCurrentIndex(0);
    EXPECT_TRUE(field->isHidden());
}

TEST_F(Dialogs, ActionRowsCarryTheirVariantsAndCloseMarks) {
    struct Case {
        Modal* modal;
        std::vector<std::tuple<QString, QString, bool>> buttons;  // text, variant, closes
    };
    const Case cases[] = {
        {&help, {{"Mulai berkarya", "solid", true}}},
        {&exporter, {{"Tutup", "outline", true}, {"Unduh WAV", "solid", false}}},
        {&confirm, {{"Batal", "outline", true}, {"Lanjutkan", "solid", false}}},
        {&sample, {{"Tutup", "outline", true}, {"Pilih file audio", "solid", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modal->frame()->objectName().toStdString());
        std::vector<std::tuple<QString, QString, bool>> row;
        // The buttons are taken from the row's widget, direct children only, so the close button
        // in the frame's corner is not counted unless it sits in that row. The comparison covers
        // their order as well.
        QWidget* actions = c.modal->actions()->parentWidget();
        for (auto* b : actions->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            row.emplace_back(b->text(), b->property("variant").toString(), b->property("dataClose").toBool());
        EXPECT_EQ(row, c.buttons);
    }
}

TEST_F(Dialogs, HelpListsNineGesturesWithTheDeleteHint) {
    QWidget* rows = find("help-rows");
    auto* grid = qobject_cast<QGridLayout*>(rows->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 9);
    // Row and column count from zero. The cell must hold a QLabel, since neither the item nor the
    // cast is checked before use.
    auto cell = [&](int r, int c) { return qobject_cast<QLabel*>(grid->itemAtPosition(r, c)->widget())->text(); };
    EXPECT_EQ(cell(0, 0), "Aktifkan / matikan beat");
    EXPECT_EQ(cell(0, 1), "Klik kotak step");
    EXPECT_EQ(cell(4, 1), "Klik kanan: hapus");
    EXPECT_EQ(cell(5, 1), "Spasi");
    EXPECT_EQ(cell(7, 1), "A W S E D F T G Y H U J K");
    EXPECT_TRUE(grid->itemAtPosition(5, 1)->widget()->property("keyCap").toBool());
}

// ------------------------------------------------------------- geometry

TEST_F(Dialogs, BackdropCoversThePageAndTheFrameIsCentred) {
    exporter.open();
    EXPECT_TRUE(exporter.isOpen());
    // The backdrop starts at the page's origin, so the frame's coordinates inside it can be
    // compared with the page's.
    EXPECT_EQ(exporter.geometry(), page.rect());
    QRect frame = exporter.frame()->geometry();
    EXPECT_EQ(frame.width(), 480);
    EXPECT_EQ(frame.center().x(), page.rect().center().x());
    // Nine tenths of the page's height: 700 gives 630, and the 300 below gives 270.
    EXPECT_LE(frame.height(), 630);
    EXPECT_GT(frame.height(), 200);

    // A small page: the frame shrinks with it and the body scrolls.
    page.resize(400, 300);
    EXPECT_EQ(exporter.geometry(), page.rect());
    frame = exporter.frame()->geometry();
    // The page's 400 less 15 on each side, which is also the least distance kept from the top.
    EXPECT_EQ(frame.width(), 370);
    EXPECT_LE(frame.height(), 270);
    EXPECT_GE(frame.top(), 15);
    // Half of 300; one pixel is allowed for the rounding of integer centres.
    EXPECT_NEAR(frame.center().y(), 150, 1);
}

TEST_F(Dialogs, TheFrameGrowsWithTextWrittenWhileOpen) {
    sample.open();
    const int before = sample.frame()->height();
    sample.status()->setText("satu\ndua\ntiga\nempat");
    // The new text only posts a layout request; the frame has its new size once that event is
    // delivered.
    QApplication::processEvents();
    EXPECT_GT(sample.frame()->height(), before + 40);
    // Half of the page's 700: the frame grows about its centre, not downwards only.
    EXPECT_NEAR(sample.frame()->geometry().center().y(), 350, 1);
}

TEST_F(Dialogs, OpeningRaisesAboveTheToast) {
    toast.show("hello");
    help.open();
    // Qt stacks siblings in the order of this list, the last on top. It is a reference to the live
    // list, so the second check sees the order after the second notice.
    const QObjectList& order = page.children();
    EXPECT_GT(order.indexOf(&help), order.indexOf(&toast));
    // A notice while a dialog is open stays under it.
    toast.show("again");
    EXPECT_GT(order.indexOf(&help), order.indexOf(&toast));
}

// ------------------------------------------------------------- closing

TEST_F(Dialogs, EveryWayOutClosesOnceAndTellsSo) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"escape", [&] { QTest::keyClick(&exporter, Qt::Key_Escape); }},
        {"escape in a field", [&] { QTest::keyClick(exporter.repeat(), Qt::Key_Escape); }},
        {"close button", [&] { exporter.closeButton()->click(); }},
        {"backdrop", [&] { QTest::mouseClick(&exporter, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"closing action", [&] {
             for (auto* b : exporter.frame()->findChildren<QPushButton*>())
                 if (b->property("dataClose").toBool()) b->click();
         }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        // A new spy for each way, so the count of one belongs to that way alone; opening again
        // each time also shows that closing leaves the dialog usable.
        QSignalSpy closed(&exporter, &Modal::closed);
        exporter.open();
        way();
        EXPECT_FALSE(exporter.isOpen());
        EXPECT_EQ(closed.count(), 1);
    }
}

TEST_F(Dialogs, ClicksInsideTheFrameOrOnOtherButtonsKeepItOpen) {
    exporter.open();
    QSignalSpy closed(&exporter, &Modal::closed);
    QTest::mouseClick(exporter.frame(), Qt::LeftButton, {}, QPoint(30, exporter.frame()->height() / 2));
    exporter.render()->click();
    exporter.close();
    exporter.close();  // closing a closed dialog says nothing
    EXPECT_EQ(closed.count(), 1);
}

// ------------------------------------------------------------- confirm

TEST_F(Dialogs, ConfirmRunsOnlyTheQuestionAnswered) {
    int first = 0, second = 0;
    confirm.ask("Satu", "pesan", [&] { ++first; });
    EXPECT_TRUE(confirm.isOpen());
    EXPECT_EQ(textOf("confirm-title"), "Satu");
    EXPECT_EQ(textOf("confirm-message"), "pesan");
    QTest::keyClick(&confirm, Qt::Key_Escape);  // cancelled: nothing runs, nothing is kept
    EXPECT_FALSE(confirm.pending());

    confirm.ask("Dua", "pesan", [&] { ++second; });
    confirm.continueButton()->click();
    // The first callback was dropped by the Escape and did not come back with the second question.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(confirm.isOpen());
    EXPECT_FALSE(confirm.pending());
    // click() also works on a button that is not visible, so being closed does not by itself keep
    // the callback from running again.
    confirm.continueButton()->click();  // a stale press runs nothing
    EXPECT_EQ(second, 1);
}

TEST_F(Dialogs, ANewerQuestionReplacesAnUnansweredOne) {
    std::vector<int> ran;
    confirm.ask("Satu", "a", [&] { ran.push_back(1); });
    confirm.ask("Dua", "b", [&] { ran.push_back(2); });
    EXPECT_EQ(textOf("confirm-title"), "Dua");
    confirm.continueButton()->click();
    // The list would also show a callback run twice or in the wrong order, which a flag would not.
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(Dialogs, TheCallbackRunsAfterTheDialogClosedAndMayAskAgain) {
    // Starts as true so that a callback that never runs fails the check below.
    bool openWhileRunning = true;
    int again = 0;
    confirm.ask("Satu", "a", [&] {
        openWhileRunning = confirm.isOpen();
        // The finished question must be cleared before its callback runs; clearing it afterwards
        // would wipe the one asked here, and pending() below would be false.
        confirm.ask("Lagi", "b", [&] { ++again; });
    });
    confirm.continueButton()->click();
    EXPECT_FALSE(openWhileRunning);
    EXPECT_TRUE(confirm.isOpen());
    EXPECT_TRUE(confirm.pending());
    confirm.continueButton()->click();
    EXPECT_EQ(again, 1);
}

TEST_F(Dialogs, UserTextsShowLiterally) {
    confirm.ask("Buka <b>x</b>?", "<b>x</b>", [] {});
    for (const char* id : {"confirm-title", "confirm-message"}) {
        auto* label = find<QLabel>(id);
        // text() answers the string as it was set, whatever the format, so this is the check that
        // shows the tags are not interpreted. QLabel's default format would detect them as rich
        // text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << id;
    }
    EXPECT_EQ(textOf("confirm-message"), "<b>x</b>");
    EXPECT_EQ(textOf("confirm-title"), "Buka <b>x</b>?");
    sample.status()->setText("a.wav\n<i>b</i>");
    EXPECT_EQ(sample.status()->textFormat(), Qt::PlainText);
}

// ------------------------------------------------------------- language

TEST_F(Dialogs, EnglishAfterALanguageChange) {
    setLanguage("en");
    // Comes after setLanguage, as it rewrites the texts of the existing widgets in the language
    // then in force.
    localizeDocument(&page);
    EXPECT_EQ(help.title()->text(), "Room for your musical ideas.");
    EXPECT_EQ(help.closeButton()->accessibleName(), "Close");
    EXPECT_EQ(exporter.source()->itemText(0), "Selected pattern");
    EXPECT_EQ(exporter.source()->itemText(1), "Song arrangement");
    EXPECT_EQ(textOf("export-status"), "Mute, solo, volume, pan, and reverb are included.");
    EXPECT_EQ(exporter.render()->text(), "Save WAV");
    EXPECT_EQ(confirm.continueButton()->text(), "Continue");
    EXPECT_EQ(sample.mode()->itemText(1), "Melody: piano roll");
    EXPECT_EQ(sample.root()->itemText(0), "C1");
    EXPECT_EQ(sample.choose()->text(), "Choose audio files");

    // The paragraphs of the help are rebuilt from their fragments.
    QString all;
    // The labels are joined so that a phrase is found in whichever label holds it; the line break
    // keeps a match from spanning two labels.
    for (auto* label : help.frame()->findChildren<QLabel*>()) all += label->text() + "\n";
    EXPECT_TRUE(all.contains("Press <b style=\"color:#ededed\">Play</b> to hear the demo, then edit the beat and melody."))
        << all.toStdString();
    EXPECT_TRUE(all.contains("Duplicate pattern</b>. Add patterns with + in Song arrangement, then choose <b"));
    EXPECT_TRUE(all.contains("Right-click: Delete"));
    EXPECT_TRUE(all.contains("Delete a note or song section"));
    // The Indonesian for "Press": a paragraph still untranslated would show it.
    EXPECT_FALSE(all.contains("Tekan"));

    setLanguage("id");
    // Going back shows that the first change did not lose what is needed to translate again.
    localizeDocument(&page);
    EXPECT_EQ(exporter.source()->itemText(0), "Pattern terpilih");
    EXPECT_EQ(confirm.continueButton()->text(), "Lanjutkan");
}

// ------------------------------------------------------------- toast

using ToastTest = Page;

TEST_F(ToastTest, ASecondNoticeGetsItsOwnFullTime) {
    EXPECT_FALSE(toast.shown());
    EXPECT_TRUE(toast.isHidden());
    toast.show("satu");
    EXPECT_TRUE(toast.shown());
    // Time moves only through advance(). The second notice starts at 1000 and must last until
    // 4200; a hide left over from the first would strike at 3200, which is 2200 into the second.
    timers.advance(1000);
    toast.show("dua");
    EXPECT_EQ(toast.text(), "dua");
    timers.advance(3199);
    EXPECT_TRUE(toast.shown());
    EXPECT_FALSE(toast.isHidden());
    timers.advance(1);
    // shown() ends when the fade begins, while the widget stays unhidden until the fade is done.
    EXPECT_FALSE(toast.shown());
    // It fades out, sinking, then goes.
    timers.advance(Toast::FADE_MS / 2);
    EXPECT_FALSE(toast.isHidden());
    // The wide bounds ask only that the fade is under way, not for an exact curve.
    EXPECT_GT(toast.level(), 0.2);
    EXPECT_LT(toast.level(), 0.8);
    // The extra 20 ms lets the last step of the animation fall due.
    timers.advance(Toast::FADE_MS / 2 + 20);
    EXPECT_TRUE(toast.isHidden());
    // Neither the replaced hide nor the animation leaves a timer behind.
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(ToastTest, FadesInRisingIntoPlaceOrAppearsAtOnceWithReducedMotion) {
    toast.show("satu");
    // Taken at level 0, where the notice sits RISE pixels below its final place; y grows
    // downwards, so the final bottom plus RISE equals this one.
    const QRect start = toast.geometry();
    EXPECT_EQ(toast.level(), 0.0);
    timers.advance(Toast::FADE_MS + 20);
    EXPECT_EQ(toast.level(), 1.0);
    EXPECT_EQ(toast.geometry().bottom() + Toast::RISE, start.bottom());

    // Set while the same toast is in use, so the setting has to be heeded after construction too.
    qputenv("TEMBREL_REDUCED_MOTION", "1");
    timers.advance(Toast::SHOW_MS);
    EXPECT_TRUE(toast.isHidden());
    toast.show("dua");
    EXPECT_EQ(toast.level(), 1.0);
    // Already in the final place without any time passing.
    EXPECT_EQ(toast.geometry().bottom() + Toast::RISE, start.bottom());
    // The environment belongs to the process; left set, it would take the fade from later tests.
    qunsetenv("TEMBREL_REDUCED_MOTION");
}

TEST_F(ToastTest, SitsAtTheBottomCentreAndNeverTakesThePointer) {
    toast.show("<b>Nada dihapus</b>");
    timers.advance(Toast::FADE_MS);
    EXPECT_EQ(toast.textFormat(), Qt::PlainText);
    EXPECT_TRUE(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    QRect r = toast.geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a page 700 high
    // a gap of 48 means a bottom of 651, and 700 - 651 - 1 = 48.
    EXPECT_EQ(page.height() - r.bottom() - 1, 48);
    EXPECT_NEAR(r.center().x(), page.width() / 2, 1);
    EXPECT_LT(r.width(), 400);
    // Last among the children means on top of the others.
    EXPECT_EQ(page.children().last(), &toast);

    // A long notice wraps within the page less 32 px, and follows resizes.
    toast.show(QString("sangat panjang ").repeated(40));
    page.resize(500, 400);
    r = toast.geometry();
    // 500 - 32 = 468, with half of the 32 on the left. The notice was shown before the resize, so
    // it has to be laid out again without another show().
    EXPECT_EQ(r.width(), 468);
    EXPECT_EQ(r.left(), 16);
    EXPECT_EQ(page.height() - r.bottom() - 1, 48);

    toast.setBottomOffset(35);
    // A new offset moves a notice that is already showing.
    EXPECT_EQ(page.height() - toast.geometry().bottom() - 1, 35);
}

TEST_F(ToastTest, DestroyedWithAPendingHide) {
    {
        // Declared before the toast, so the toast is destroyed first; the fixture's timers outlive
        // both.
        QWidget other;
        Toast shortLived(&other, timers);
        shortLived.show("x");
    }
    // Past the 3200 ms a notice stays, so a hide still scheduled would run now, on a destroyed
    // toast. Returning from this call is the whole test.
    timers.advance(4000);  // the hide finds nothing to touch
    SUCCEED();
}

}  // namespace
}  // namespace tembrel::ui
