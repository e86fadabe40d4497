// The desktop's save dialog: what it shows and how it reports the choice.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include "host/app/icon.h"
#include "host/app/qt_save_dialog.h"

namespace tembrel::app {
namespace {

// Shows the save dialog over a real window and ends it from code, as a person's choice or
// dismissal would, then looks at the outcome handed to the callback. The members' order matters:
// QApplication keeps references to argc and argv, so these come before it, and widgets need a
// living application, so the window comes after it. The icon test at the end stands apart and uses
// none of this.
class QtDialogs : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "host_app_tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    QWidget window;
    QtSaveDialog dialog;

    // The callback writes into the caller's `outcome`, which must outlive the open dialog. The
    // dialog is found by object name among the window's children; null means it was not there.
    QFileDialog* open(const host::SaveDialogRequest& request, std::optional<host::DialogOutcome>& outcome) {
        window.show();
        dialog.setWindow(&window);
        dialog.show(request, [&](host::DialogOutcome o) { outcome = std::move(o); });
        return window.findChild<QFileDialog*>("save-dialog");
    }
};

TEST_F(QtDialogs, SaveDialogShowsTitleFilterAndNameWithoutBlocking) {
    std::optional<host::DialogOutcome> outcome;
    QFileDialog* shown = open({"Tembrel", "Tembrel project", "tbq", "My song.tbq"}, outcome);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown->windowTitle(), "Tembrel");
    EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(shown->nameFilters(), QStringList{"Tembrel project (*.tbq)"});
    // Still empty here, which proves that show returned before any choice was made.
    EXPECT_FALSE(outcome);

    QString path = QDir::temp().filePath("Chosen.TBQ");
    shown->selectFile(path);
    // QFileDialog makes accept protected while QDialog has it public; the call is virtual, so the
    // file dialog's own version still runs.
    static_cast<QDialog*>(shown)->accept();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, host::DialogOutcome::Kind::Chosen);
    // The capital extension survives: "Chosen.TBQ" is neither changed to lower case nor given a
    // second ".tbq".
    EXPECT_EQ(QFileInfo(QString::fromStdString(outcome->text)).fileName(), "Chosen.TBQ");
}

TEST_F(QtDialogs, DismissingIsReportedApartFromAChoice) {
    std::optional<host::DialogOutcome> outcome;
    QFileDialog* shown = open({"Tembrel", "WAV audio", "wav", "Take.wav"}, outcome);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->nameFilters(), QStringList{"WAV audio (*.wav)"});
    static_cast<QDialog*>(shown)->reject();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, host::DialogOutcome::Kind::Dismissed);
}

TEST(AppIcon, IsAnOpaqueSquareWithAPicture) {
    QImage icon = paintAppIcon();
    EXPECT_EQ(icon.size(), QSize(256, 256));
    EXPECT_FALSE(icon.hasAlphaChannel());
    QSet<QRgb> colours;
    // Every fourth pixel in both directions gives 64 x 64 samples, enough to tell a picture from a
    // flat fill, which would yield one colour.
    for (int y = 0; y < icon.height(); y += 4)
        for (int x = 0; x < icon.width(); x += 4) colours.insert(icon.pixel(x, y));
    EXPECT_GT(colours.size(), 6);
}

}  // namespace
}  // namespace tembrel::app
