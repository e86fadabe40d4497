// The program as a person starts it: the demo drawn, the autosave written
// on close and restored on the next start, a data folder that cannot hold
// a store, playback heard through a sound server while the window follows
// it. Each run gets its own data folder.
//
// TEMBREL_SHOTS=<folder> also saves the window at each size class.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include <cmath>

#include "tests/music/pulse.h"
#include "tests/support/ci_skip.h"
#include "tests/host/app/program.h"
#include "ui/dialogs/dialogs.h"
#include "ui/views/sequence_view.h"

namespace tembrel::app {
namespace {

// Drives whole runs of the program inside the test process and reads the window's widgets to see
// what a person would see. Each check runs once the window is shown; when it returns, the window
// closes from the event loop and the run must end with exit code 0. Runs within one test share the
// fixture's data folder, so what one run stores on closing is what the next one finds. Obstacles
// such as a file in a folder's place, or the sound recorder, have to be set up before the run
// starts.
int runOnce(const testing::Shown& check) { return testing::runProgram(check); }

// Tries a label first, then a line edit, since the page shows some values in editable fields. An
// unknown id gives "<missing id>" instead of a null dereference, so the failed comparison names
// the widget.
QString text(QWidget& root, const char* id) {
    if (auto* l = root.findChild<QLabel*>(id)) return l->text();
    if (auto* e = root.findChild<QLineEdit*>(id)) return e->text();
    return "<missing " + QString(id) + ">";
}

using ComposerRun = testing::ProgramTest<>;

// Two starts on one data folder: the first finds no store and shows the demo, the second must find
// the name given in the first.
TEST_F(ComposerRun, ShowsTheDemoAndRestoresTheLastProjectOnTheNextStart) {
    EXPECT_EQ(runOnce([&](MainWindow& window, ui::Page& page) {
                  EXPECT_FALSE(page.inert());
                  EXPECT_EQ(text(page, "project-name"), "Midnight sketches");
                  EXPECT_EQ(text(page, "song-duration"), "4 bagian · 19.2s");
                  EXPECT_EQ(text(page, "project-stats"), "6 track · 2 pattern");
                  EXPECT_EQ(text(page, "instrument-count"), "13 suara");
                  EXPECT_EQ(text(page, "save-status"), "Proyek demo siap dimainkan");
                  EXPECT_EQ(page.masterMeter->count(), 10);

                  const QString shots = qEnvironmentVariable("TEMBREL_SHOTS");
                  // The ordinary path: without a screenshot folder the run only renames the
                  // project and returns, and the close that follows has to store the new name.
                  if (shots.isEmpty()) {
                      // A renamed project, to find again after the restart.
                      page.projectName->setText("Lagu kedua");
                      // setText clears the field's modified flag and does not emit
                      // editingFinished, so both are supplied by hand to make the change look
                      // typed.
                      page.projectName->setModified(true);
                      emit page.projectName->editingFinished();
                      return;
                  }
                  // The window stops at 900 x 560; the page itself goes smaller.
                  window.setMinimumSize(0, 0);
                  // Each size gives one picture named after it, such as page-1920x1080.png. The
                  // minimum was lifted first because Qt would otherwise hold 560 x 900 and 900 x
                  // 480 at the larger limit.
                  for (QSize size : {QSize(1920, 1080), QSize(1360, 860), QSize(1100, 800), QSize(880, 900),
                                     QSize(560, 900), QSize(900, 480)}) {
                      window.resize(size);
                      // Runs the event loop so that layout and painting catch up with the new size
                      // before the grab.
                      QTest::qWait(150);
                      window.grab().save(QString("%1/page-%2x%3.png").arg(shots).arg(size.width()).arg(size.height()));
                  }
                  window.resize(1360, 2000);
                  QTest::qWait(150);
                  window.grab().save(shots + "/page-whole.png");
                  window.resize(1360, 860);
                  for (const char* id : {"help-open", "export-open"}) {
                      page.findChild<QPushButton*>(id)->click();
                      QTest::qWait(150);
                      window.grab().save(shots + "/dialog-" + id + ".png");
                      // The key goes to whichever widget has the focus, or to the page when none
                      // has, as keyClick needs a widget. Escape is sent before the next button is
                      // clicked, so the two dialogs are not pictured together.
                      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page, Qt::Key_Escape);
                      QTest::qWait(50);
                  }
                  window.resize(1360, 1500);
                  page.findChild<QPushButton*>("tab-mixer")->click();
                  QTest::qWait(100);
                  window.grab().save(shots + "/mixer.png");
              }),
              0);
    // A screenshot run never renames the project, so the second start would have no "Lagu kedua"
    // to find.
    if (!qEnvironmentVariable("TEMBREL_SHOTS").isEmpty()) return;

    EXPECT_EQ(runOnce([&](MainWindow&, ui::Page& page) {
                  EXPECT_EQ(text(page, "save-status"), "Proyek terakhir dipulihkan");
                  EXPECT_EQ(text(page, "project-name"), "Lagu kedua");
              }),
              0);
}

TEST_F(ComposerRun, AStoreThatCannotBeOpenedLeavesTheDemoAndSaysSo) {
    // A file where the data folder should be.
    QFile blocker(data_.path() + "/dostavel.tembrel");
    // Opening for writing creates the file, and a folder cannot be made at a path that a file
    // already holds.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(runOnce([&](MainWindow&, ui::Page& page) {
                  EXPECT_EQ(text(page, "project-name"), "Midnight sketches");
                  EXPECT_EQ(text(page, "save-status"), "Autosave gagal dipulihkan");
                  EXPECT_TRUE(page.toast->shown());
                  EXPECT_EQ(page.toast->text(), "Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.");
              }),
              0);
}

TEST_F(ComposerRun, WithoutAPlaceForTheAgentsSocketTheComposerIsAsEver) {
    // A file where the socket's folder should be.
    QFile blocker(data_.path() + "/tembrel");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Set only for this run, after the blocking file is in place, so the program meets the
    // obstacle as it starts.
    qputenv("XDG_RUNTIME_DIR", data_.path().toUtf8());
    EXPECT_EQ(runOnce([&](MainWindow&, ui::Page& page) {
                  EXPECT_FALSE(page.inert());
                  EXPECT_EQ(text(page, "save-status"), "Proyek demo siap dimainkan");
                  EXPECT_FALSE(page.toast->shown()) << "nothing to tell the person";
              }),
              0);
    qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tembrel::app

namespace tembrel::app {
namespace {

TEST_F(ComposerRun, PlaysThroughTheSoundServerWhileTheWindowFollowsAndPausesWhenMinimised) {
    music::test::PulseNullSink sink;
    if (!sink.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + sink.reason());
    ASSERT_TRUE(sink.startRecording());
    // Recording has to be under way before the program starts, or the beginning of the playback
    // could be missed.
    ASSERT_TRUE(sink.waitForRecorder()) << "the recorder received nothing";

    EXPECT_EQ(runOnce([&](MainWindow& window, ui::Page& page) {
                  const QString start = text(page, "position");
                  // -1 stands for no step being played; once playback runs the value is 0 or more.
                  EXPECT_EQ(page.sequence->data().currentStep, -1);
                  QTest::mouseClick(page.play, Qt::LeftButton);
                  // Waits with the event loop running, so the window can follow the sound while it
                  // plays.
                  QTest::qWait(1500);
                  EXPECT_EQ(page.play->accessibleName(), "Jeda");
                  EXPECT_GE(page.sequence->data().currentStep, 0) << "the played step is marked";
                  EXPECT_NE(text(page, "position"), start);
                  int lit = 0;
                  // Adds one for each light that is on, so a sum of 1 means exactly one beat is
                  // lit, neither none nor a trail of earlier ones.
                  for (int i = 0; i < page.beatLights->count(); ++i) lit += page.beatLights->lit(i);
                  EXPECT_EQ(lit, 1);
                  EXPECT_TRUE(ui::hasMark(page.audioStatus, "ready"));

                  window.showMinimized();
                  QTest::qWait(100);
                  EXPECT_EQ(page.play->accessibleName(), "Putar") << "hiding the window pauses";
              }),
              0);

    const std::vector<float> left = sink.stopRecording();
    double peak = 0;
    // The absolute value lets negative swings count: a sample of -0.3 raises the peak to 0.3.
    // Silence leaves it at 0, as does an empty recording, and both fail the check below.
    for (float v : left) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    EXPECT_GT(peak, 0.05) << "the demo was heard (" << left.size() << " frames recorded)";
}

}  // namespace
}  // namespace tembrel::app
