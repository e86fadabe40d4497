// An agent on the running composer, as agents are configured: the official
// protocol client (Node.js) launches tembrel-mcp, which reaches this
// program's socket. The client checks what it sees and asks for what a
// person does meanwhile (undo, play, a new project); this side does it in
// the window and checks what the window shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "tests/music/pulse.h"
#include "tests/support/ci_skip.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/page.h"
#include "ui/views/sequence_view.h"

namespace tembrel::app {
namespace {

const QString CLIENT_DIR = QStringLiteral(TEMBREL_SOURCE_DIR "/tests/mcp");

class AgentClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid() && runtime_.isValid());
        if (QStandardPaths::findExecutable("node").isEmpty()) TEMBREL_SKIP("Node.js is not installed");
        if (!QFileInfo::exists(CLIENT_DIR + "/node_modules/@modelcontextprotocol/sdk/package.json"))
            TEMBREL_SKIP("the protocol client is not installed (scripts/setup.sh installs it)");
        // Set before the host starts, so its data and socket go to temporary folders instead of
        // the person's own. The client process inherits both variables and so looks for the socket
        // in the same place.
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        // The language the other runs of the program in this process use:
        // the platform's locale is read once a process.
        qputenv("LC_ALL", "id_ID.UTF-8");
        qputenv("LANGUAGE", "id");
        // Stays false when SetUp leaves early, and the test body then returns at once.
        ready_ = true;
    }

    // What the client asked for, done in the window; the answer it reads.
    QString act(const QString& action, ui::Page& page) {
        const QStringList words = action.split(' ');
        // The question must already be open. The click is handled before mouseClick returns, so
        // the dialog's state can be read right after it.
        auto confirm = [&] {
            QTest::mouseClick(page.confirmDialog->continueButton(), Qt::LeftButton);
            return !page.confirmDialog->isOpen();
        };
        if (words[0] == "undo") {
            QTest::mouseClick(page.undo, Qt::LeftButton);
            return "DONE ok";
        }
        if (words[0] == "play") {
            QTest::mouseClick(page.play, Qt::LeftButton);
            // The button's accessible name is in Indonesian, as set in SetUp: "Jeda" while
            // playing, "Putar" when stopped. Playback may start some time after the click, hence
            // the wait.
            const bool playing = QTest::qWaitFor([&] { return page.play->accessibleName() == "Jeda"; }, 3000);
            return playing ? "DONE ok" : "DONE fail not playing";
        }
        if (words[0] == "new-project") {
            QTest::mouseClick(page.newProject, Qt::LeftButton);
            return confirm() ? "DONE ok" : "DONE fail the question stayed";
        }
        // Carries a pattern id and then a track id; with any other number of words it is answered
        // as an unknown action.
        if (words[0] == "stopped-and-selected" && words.size() == 3) {
            if (page.play->accessibleName() != "Putar") return "DONE fail still playing";
            bool track = false, tab = false;
            for (const auto& row : page.sequence->data().tracks)
                if (row.selected) track = QString::fromStdString(row.id) == words[2];
            for (QPushButton* b : page.patternTabs->findChildren<QPushButton*>())
                if (b->property("dataPattern").toString() == words[1]) tab = b->isChecked();
            if (!track) return "DONE fail the track is not selected";
            return tab ? "DONE ok" : "DONE fail the pattern is not selected";
        }
        return "DONE fail unknown action " + action;
    }

    bool ready_ = false;
    QTemporaryDir data_, runtime_;
};

TEST_F(AgentClient, TheOfficialClientReadsWritesAndSeesThePersonsUndoAndPlayback) {
    if (!ready_) return;
    music::test::PulseNullSink sink;  // playback needs somewhere to go
    if (!sink.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + sink.reason());

    QStringList checks, failures;
    int argc = 1;
    char name[] = "tembrel";
    char* argv[] = {name, nullptr};
    const int code = runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
        auto* page = window.findChild<ui::Page*>("page");
        ASSERT_TRUE(page);
        // Closes the window on every way out from here, a failed assertion included, since runHost
        // would otherwise keep running. The zero timer puts the close off until this callback has
        // returned to the event loop.
        auto close = qScopeGuard([&] { QTimer::singleShot(0, &window, [&window] { window.close(); }); });
        QProcess agent;
        agent.setWorkingDirectory(CLIENT_DIR);
        agent.setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray pending;
        QObject::connect(&agent, &QProcess::readyReadStandardOutput, [&] {
            pending += agent.readAllStandardOutput();
            // Output arrives in pieces that need not end at a line, so whole lines are taken and
            // the rest waits in pending. Each line is removed before it is handled, because act()
            // can run the event loop while it waits.
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
                const QString line = QString::fromUtf8(pending.left(nl));
                pending.remove(0, nl + 1);
                if (line.startsWith("CHECK ")) {
                    checks << line.mid(6);
                    // "CHECK undo seen ok" is noted as "undo seen ok"; a line with any other
                    // ending is also a failure.
                    if (!line.endsWith(" ok")) failures << line.mid(6);
                } else if (line.startsWith("ASK ")) {
                    agent.write((act(line.mid(4), *page) + "\n").toUtf8());
                }
            }
        });
        agent.start("node", {CLIENT_DIR + "/agent_client.mjs", TEMBREL_MCP, "id"});
        ASSERT_TRUE(agent.waitForStarted(5000));
        // Waits by running the event loop, which the window needs to answer the client and to take
        // its clicks. A blocking wait for the process would stall both sides until the time ran
        // out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return agent.state() == QProcess::NotRunning; }, 60000))
            << "the client did not finish; last checks: " << checks.join(" | ").toStdString();
        EXPECT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
    }});
    EXPECT_EQ(code, 0);
    for (const QString& c : checks) std::printf("[agent] %s\n", qPrintable(c));
    // A client that ended early with exit code 0 and no failed check would otherwise pass.
    EXPECT_GE(checks.size(), 30) << "the client stopped early";
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}

}  // namespace
}  // namespace tembrel::app
