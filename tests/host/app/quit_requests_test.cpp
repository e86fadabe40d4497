// Ended from outside the window just after an edit, before its autosave
// was due: a logout's or a shutdown's signal, Ctrl+C, `kill`, the X server
// going away, a logout's save request. The edit is in the store at the next
// start, and the program ends within the close path's bound. An agent makes the edit and reads the
// project back; the program runs in a process of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <string>

#include "composer/format/json.h"
#include "tests/host/app/composer_process.h"
#include "tests/host/app/program.h"
#include "tests/host/support/virtual_screen.h"
#include "tests/support/ci_skip.h"

namespace tembrel::app {
namespace {

using testing::callTool;
using testing::ComposerProcess;

// A note the demo does not have, given to the first track of the first
// pattern.
bool edit(const QString& socket, std::string& patternId, std::string& trackId) {
    const std::string text = callTool(socket, "read_music_project", "{}");
    if (text.empty()) return false;
    const JsonDocument project = parseJson(text);
    patternId = (*project.root()["patterns"].begin())["id"].string();
    trackId = (*project.root()["tracks"].begin())["id"].string();
    return !callTool(socket, "replace_pattern_notes",
                     R"({"patternId":")" + patternId + R"(","trackId":")" + trackId +
                         R"(","notes":[{"step":5,"pitch":37,"length":3,"velocity":0.77}]})")
                .empty();
}

// Whether the project the composer shows has that note, and only it.
::testing::AssertionResult hasTheEdit(const QString& socket, const std::string& patternId, const std::string& trackId) {
    const std::string text = callTool(socket, "read_music_project", "{}");
    if (text.empty()) return ::testing::AssertionFailure() << "no answer";
    const JsonDocument project = parseJson(text);
    for (const JsonValue pattern : project.root()["patterns"]) {
        if (pattern["id"].string() != patternId) continue;
        const JsonValue notes = pattern["notes"][trackId];
        if (notes.size() == 1 && (*notes.begin())["pitch"].number() == 37 && (*notes.begin())["step"].number() == 5)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the track has " << notes.size() << " notes, not the edit";
    }
    return ::testing::AssertionFailure() << "no pattern " << patternId;
}

class EndedFromOutside : public testing::ProgramTest<::testing::TestWithParam<int>> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(runtime_.isValid() && files_.isValid());
    }
    // The edit, and the outside end that follows it 100 ms later (well
    // before the 450 ms autosave).
    void editThenEnd(ComposerProcess& composer, const std::function<void()>& end) {
        ASSERT_TRUE(composer.waitStarted()) << composer.standardError().toStdString();
        ASSERT_TRUE(edit(composer.agentSocket(), pattern_, track_));
        QThread::msleep(100);
        composer.restartClock();
        end();
    }
    // The next start on the same data folder shows the edit.
    void expectKept() {
        ComposerProcess next;
        ASSERT_TRUE(next.start({}, files_.path(), {"QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(next.waitStarted()) << next.standardError().toStdString();
        EXPECT_TRUE(hasTheEdit(next.agentSocket(), pattern_, track_));
        next.signal(SIGTERM);
        EXPECT_TRUE(next.waitEnded(5000));
    }

    QTemporaryDir runtime_, files_;
    testing::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path().toUtf8()};
    std::string pattern_, track_;
};

TEST_P(EndedFromOutside, BySignalSoonAfterAnEditKeepsIt) {
    const int signal = GetParam();
    ComposerProcess composer;
    ASSERT_TRUE(composer.start({}, files_.path()));
    ASSERT_NO_FATAL_FAILURE(editThenEnd(composer, [&] { composer.signal(signal); }));
    ASSERT_TRUE(composer.waitEnded(5000)) << "still running";
    EXPECT_EQ(composer.endSignal(), 0) << "ended by the signal itself, without saving";
    EXPECT_EQ(composer.exitCode(), 128 + signal);
    EXPECT_LT(composer.elapsedMs(), 2500) << "past the close path's bound";
    expectKept();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedFromOutside, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

using EndedAtOnce = EndedFromOutside;

TEST_F(EndedAtOnce, ASecondSignalWhileSavingEndsTheProgramAtOnce) {
    ComposerProcess composer;
    ASSERT_TRUE(composer.start({}, files_.path()));
    ASSERT_TRUE(composer.waitStarted());
    // Two kinds, so the second is not merged into the first while pending.
    composer.signal(SIGTERM);
    composer.signal(SIGINT);
    ASSERT_TRUE(composer.waitEnded(5000));
    EXPECT_TRUE(composer.endSignal() == SIGTERM || composer.endSignal() == SIGINT)
        << "exit code " << composer.exitCode();
}

TEST_F(EndedAtOnce, TheXServerGoingAwaySoonAfterAnEditKeepsIt) {
    if (std::system("command -v Xvfb >/dev/null") != 0) TEMBREL_SKIP("Xvfb is not installed");
    tembrel::testing::VirtualScreen screen;
    if (screen.display().empty()) TEMBREL_SKIP("Xvfb did not start");
    ComposerProcess composer;
    ASSERT_TRUE(composer.start({}, files_.path(),
                               {"QT_QPA_PLATFORM=xcb", QString::fromStdString("DISPLAY=" + screen.display())}));
    ASSERT_NO_FATAL_FAILURE(editThenEnd(composer, [&] { screen.lose(); }));
    ASSERT_TRUE(composer.waitEnded(5000)) << "still running";
    EXPECT_TRUE(composer.standardError().contains("The X11 connection broke")) << composer.standardError().toStdString();
    EXPECT_LT(composer.elapsedMs(), 2500) << "past the close path's bound";
    expectKept();
}

TEST_F(EndedAtOnce, TheSessionsSaveRequestAtALogoutIsAnsweredOnceAnEditIsWritten) {
#ifndef TEMBREL_SESSION_MANAGER
    TEMBREL_SKIP("built without libSM: no session manager to test with");
#else
    if (std::system("command -v Xvfb >/dev/null") != 0) TEMBREL_SKIP("Xvfb is not installed");
    tembrel::testing::VirtualScreen screen;
    if (screen.display().empty()) TEMBREL_SKIP("Xvfb did not start");
    QProcess manager;
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(TEMBREL_SESSION_MANAGER, QStringList());
    // No program runs in this process, so the test may block on the pipe.
    auto line = [&manager](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!manager.canReadLine() && clock.elapsed() < ms) manager.waitForReadyRead(static_cast<int>(ms - clock.elapsed()));
        return manager.canReadLine() ? manager.readLine().trimmed() : QByteArray();
    };
    const QByteArray address = line(5000);
    ASSERT_FALSE(address.isEmpty()) << "the session manager did not start";

    ComposerProcess composer;
    ASSERT_TRUE(composer.start({}, files_.path(),
                               {"QT_QPA_PLATFORM=xcb", QString::fromStdString("DISPLAY=" + screen.display()),
                                "SESSION_MANAGER=" + QString::fromUtf8(address)}));
    ASSERT_EQ(line(10000), "ready") << "the composer did not join the session";
    ASSERT_NO_FATAL_FAILURE(editThenEnd(composer, [&] { manager.write("logout\n"); }));
    // Once every client has said it saved, a session may end them at once.
    EXPECT_EQ(line(2500), "saved");
    composer.signal(SIGKILL);
    ASSERT_TRUE(composer.waitEnded(5000));
    expectKept();
    manager.kill();
    manager.waitForFinished();
#endif
}

}  // namespace
}  // namespace tembrel::app
