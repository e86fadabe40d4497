// The program's window, started exactly as the program starts it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/app/identity.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "ui/platform/app_data.h"

namespace tembrel::app {
namespace {

// The offscreen platform with one screen of the given size, for the runs
// made while this lives.
class OffscreenScreen {
public:
    // The variable's present value is saved in the initializer list, before the body overwrites
    // it. Qt reads it when the application object is made, so this must be constructed before
    // runHost is called.
    OffscreenScreen(int width, int height) : saved_(qgetenv("QT_QPA_PLATFORM")) {
        const QString file = dir_.path() + "/screens.json";
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        // The two sizes replace %1 and %2, so 1366 by 768 gives "width": 1366, "height": 768.
        // Equal DPI values and a dpr of 1 keep logical pixels equal to screen pixels, which lets
        // the tests compare sizes exactly.
        f.write(QStringLiteral(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2,
                                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(width)
                    .arg(height)
                    .toUtf8());
        // Closing flushes the text to disk before Qt is pointed at it.
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toUtf8());
    }
    ~OffscreenScreen() { qputenv("QT_QPA_PLATFORM", saved_); }

private:
    // Holds screens.json for as long as a run may read it; members are destroyed after the
    // destructor's body, so the variable is restored before the folder goes.
    QTemporaryDir dir_;
    QByteArray saved_;
};

TEST(MainWindowStart, OpensCentredDarkAndAtItsSizeAndClosingEndsTheProgram) {
    QTemporaryDir data;  // the store's folder, not the user's
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const OffscreenScreen fullHd(1920, 1080);
    int argc = 1;
    char name[] = "tembrel";
    char* argv[] = {name, nullptr};
    // Set only inside the callback: without it, a run that never showed a window could pass with
    // none of the checks made.
    bool seen = false;
    int code = runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
        seen = true;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), "Tembrel");
        // Confirms that the configured screen is in use before the size and position checks rely
        // on it.
        ASSERT_EQ(window.screen()->geometry().size(), QSize(1920, 1080));
        EXPECT_EQ(window.size(), QSize(1360, 860));
        EXPECT_EQ(window.minimumSize(), QSize(900, 560));
        EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QRect screen = window.screen()->availableGeometry();
        // The Manhattan length adds both offsets, so 25 across and 15 down just passes. The frame
        // is measured, not only the client area.
        EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 40);

        // Dark before the composer has drawn anything.
        EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x18, 0x18, 0x18));

        const QString screenshot = qEnvironmentVariable("TEMBREL_SCREENSHOT");
        if (!screenshot.isEmpty()) {
            QTest::qWait(200);  // let the window system draw it
            window.screen()->grabWindow(0).save(screenshot);
            QApplication::windowIcon().pixmap(256, 256).save(screenshot + ".icon.png");
        }

        // The minimum applies to each side: 400 becomes 900 and 300 becomes 560. The second resize
        // shows that the window can also grow past its starting size.
        window.resize(400, 300);
        EXPECT_EQ(window.size(), QSize(900, 560));
        window.resize(1600, 1000);
        EXPECT_EQ(window.size(), QSize(1600, 1000));

        EXPECT_FALSE(QApplication::windowIcon().isNull());
        EXPECT_EQ(QCoreApplication::applicationName(), "dostavel.tembrel");
        EXPECT_EQ(platform::appDataFolder().filename(), "dostavel.tembrel");

        // The close waits for the event loop, so it runs after this callback has returned. With
        // the window as context, the timer is dropped if the window is destroyed first.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    }});
    EXPECT_TRUE(seen);
    EXPECT_EQ(code, 0);
}

// A laptop's screen smaller than the usual window: the window fits it, down
// to its minimum, with its top left corner on the screen.
TEST(MainWindowStart, FitsAScreenSmallerThanItsSize) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // On 1366 by 768 the width fits, leaving 6 pixels to split, hence x = 3, while the height is
    // cut from 860 to 768. On 800 by 600 the minimum width wins and 100 pixels run off the right
    // edge.
    const struct {
        QSize screen, window;
        QPoint topLeft;
    } rows[] = {
        {{1366, 768}, {1360, 768}, {3, 0}},
        {{1280, 720}, {1280, 720}, {0, 0}},
        {{800, 600}, {900, 600}, {0, 0}},  // never below the minimum
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.screen.width());
        // Made anew for each row and destroyed at the end of it, so the next row saves the
        // original platform value again.
        const OffscreenScreen small(row.screen.width(), row.screen.height());
        int argc = 1;
        char name[] = "tembrel";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
                      EXPECT_EQ(window.size(), row.window);
                      EXPECT_EQ(window.pos(), row.topLeft);
                      QTimer::singleShot(0, &window, [&window] { window.close(); });
                  }}),
                  0);
    }
}

TEST(MainWindowStart, FailureToStartNamesTheCause) {
    // A platform plugin that does not exist: Qt cannot make a window.
    QString program = QStringLiteral(TEMBREL_EXECUTABLE);
    // A separate process, because Qt by default aborts the whole program when it cannot load a
    // platform plugin, and that would end the test run too.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    // An abort would count as a crash exit, so this and the exit code together require an orderly
    // end with status 1.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(errors.contains("Unable to start Tembrel: ")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("no-such-platform")) << errors.toStdString();
}

}  // namespace
}  // namespace tembrel::app
