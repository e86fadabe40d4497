// The program's window, started exactly as the program starts it.

#include <gtest/gtest.h>

#include <QApplication>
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

TEST(MainWindowStart, OpensCentredDarkAndAtItsSizeAndClosingEndsTheProgram) {
    QTemporaryDir data;  // the store's folder, not the user's
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    int argc = 1;
    char name[] = "tembrel";
    char* argv[] = {name, nullptr};
    bool seen = false;
    int code = runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
        seen = true;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), "Tembrel");
        EXPECT_EQ(window.size(), QSize(1360, 860));
        EXPECT_EQ(window.minimumSize(), QSize(900, 560));
        EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QRect screen = window.screen()->availableGeometry();
        EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 40);

        // Dark before the composer has drawn anything.
        EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x18, 0x18, 0x18));

        const QString screenshot = qEnvironmentVariable("TEMBREL_SCREENSHOT");
        if (!screenshot.isEmpty()) {
            QTest::qWait(200);  // let the window system draw it
            window.screen()->grabWindow(0).save(screenshot);
            QApplication::windowIcon().pixmap(256, 256).save(screenshot + ".icon.png");
        }

        window.resize(400, 300);
        EXPECT_EQ(window.size(), QSize(900, 560));
        window.resize(1600, 1000);
        EXPECT_EQ(window.size(), QSize(1600, 1000));

        EXPECT_FALSE(QApplication::windowIcon().isNull());
        EXPECT_EQ(QCoreApplication::applicationName(), "dostavel.tembrel");
        EXPECT_EQ(platform::appDataFolder().filename(), "dostavel.tembrel");

        QTimer::singleShot(0, &window, [&window] { window.close(); });
    }});
    EXPECT_TRUE(seen);
    EXPECT_EQ(code, 0);
}

TEST(MainWindowStart, FailureToStartNamesTheCause) {
    // A platform plugin that does not exist: Qt cannot make a window.
    QString program = QStringLiteral(TEMBREL_EXECUTABLE);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(errors.contains("Unable to start Tembrel: ")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("no-such-platform")) << errors.toStdString();
}

}  // namespace
}  // namespace tembrel::app
