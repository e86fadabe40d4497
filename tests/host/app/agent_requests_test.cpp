// Broken requests to the running composer: each gets its protocol error or
// its connection closed, and the person's project, history and selection
// are as they were, the window never stalling.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalSocket>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "composer/mcp/agent_socket.h"
#include "composer/mcp/mcp_session.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "tests/ui/page/watchdog.h"
#include "ui/page/page.h"
#include "ui/views/sequence_view.h"

namespace tembrel::app {
namespace {

// Sends a table of raw byte strings to a host started inside the test process. The project,
// selection and undo state are taken before the table runs and compared after it, so one changed
// by any case fails the test at the end. Each case has its own connection, because some end with
// theirs closed. All of it runs in the callback for the shown window, so answers are awaited with
// QTest::qWaitFor, which keeps events running.
struct Broken {
    const char* name;
    QByteArray bytes;
    int code;  // the error's code; 0: the connection is closed
    bool closeAfter = false;
};

// Params goes in unescaped, so it must already be valid JSON. The newline ends the message.
QByteArray call(const QByteArray& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}\n";
}

// The codes are JSON-RPC's own. An unknown tool gives -32602 rather than -32601, since the method
// tools/call exists and only its params are wrong. The oversized line is one byte past the limit
// and has no newline.
const Broken CASES[] = {
    {"NotJson", "{\"jsonrpc\":\"2.0\",\"id\":1,\n", -32700},
    {"ABatch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])" "\n", -32600},
    {"WrongVersion", R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n", -32600},
    {"UnknownMethod", R"({"jsonrpc":"2.0","id":1,"method":"tools/delete"})" "\n", -32601},
    {"UnknownTool", call(R"({"name":"delete_project","arguments":{}})"), -32602},
    {"ArgumentsOfTheWrongType", call(R"({"name":"replace_pattern_notes","arguments":[1,2]})"), -32602},
    {"OverTheLimit", QByteArray(static_cast<qsizetype>(MCP_MAX_MESSAGE_BYTES) + 1, ' '), 0},
    {"HalfAMessageThenGone", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"replace_pattern_no)", 0,
     true},
};

TEST(AgentRequests, BrokenOnesChangeNothingAndTheWindowStaysLive) {
    QTemporaryDir data, runtime;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    int argc = 1;
    char name[] = "tembrel";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
                  auto* page = window.findChild<ui::Page*>("page");
                  ASSERT_TRUE(page);
                  // A failed ASSERT below leaves only this lambda, so the guard closes the window
                  // on every later way out; otherwise runHost would not return. The zero timer
                  // puts the close off until the callback is done.
                  auto close = qScopeGuard([&] { QTimer::singleShot(0, &window, [&window] { window.close(); }); });
                  const QString path = QString::fromStdString((agentSocketFolder() / agentSocketName(getpid())).string());
                  // Returns the reply's raw bytes. The request id is the same each time, so two
                  // replies can be compared whole, and neither failure text can pass the check for
                  // the project's name.
                  auto read = [&] {
                      QLocalSocket s;
                      s.connectToServer(path);
                      if (!s.waitForConnected(2000)) return QByteArray("unreachable");
                      s.write(call(R"({"name":"read_music_project","arguments":{}})"));
                      QByteArray got;
                      if (!QTest::qWaitFor([&] { return (got += s.readAll()).endsWith('\n'); }, 3000))
                          return QByteArray("no answer");
                      return got;
                  };
                  const QByteArray project = read();
                  ASSERT_TRUE(project.contains("Midnight sketches"));
                  auto selection = [&] {
                      QString out;
                      for (const auto& row : page->sequence->data().tracks)
                          if (row.selected) out += QString::fromStdString(row.id);
                      for (QPushButton* b : page->patternTabs->findChildren<QPushButton*>())
                          if (b->isChecked()) out += "/" + b->property("dataPattern").toString();
                      return out;
                  };
                  const QString selected = selection();
                  const bool undo = page->undo->isEnabled();

                  // Begun after the first reading, so start-up does not count towards the longest
                  // gap.
                  testing::Watchdog watchdog;
                  for (const Broken& c : CASES) {
                      SCOPED_TRACE(c.name);
                      QLocalSocket s;
                      s.connectToServer(path);
                      ASSERT_TRUE(s.waitForConnected(2000));
                      s.write(c.bytes);
                      s.flush();
                      // No reply can be awaited once the client has left; the short wait lets the
                      // host see the half message and the disconnect.
                      if (c.closeAfter) {
                          s.disconnectFromServer();
                          QTest::qWait(50);
                          continue;
                      }
                      QByteArray got;
                      // Stops at a reply or a closure; the branches below decide which was due.
                      EXPECT_TRUE(QTest::qWaitFor([&] {
                          got += s.readAll();
                          return got.endsWith('\n') || s.state() == QLocalSocket::UnconnectedState;
                      }, 5000));
                      if (c.code == 0) {
                          EXPECT_EQ(s.state(), QLocalSocket::UnconnectedState);
                          EXPECT_TRUE(got.isEmpty()) << got.left(200).toStdString();
                      } else {
                          EXPECT_TRUE(got.contains("\"code\":" + QByteArray::number(c.code))) << got.toStdString();
                          // The same connection still answers.
                          s.write(R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
                          // Without this the error's own newline would end the next wait at once.
                          got.clear();
                          EXPECT_TRUE(QTest::qWaitFor([&] { return (got += s.readAll()).endsWith('\n'); }, 3000));
                          EXPECT_EQ(got, R"({"jsonrpc":"2.0","id":9,"result":{}})" "\n");
                      }
                  }
                  EXPECT_LT(watchdog.longestGapMs(), 100);
                  EXPECT_EQ(read(), project);
                  EXPECT_EQ(selection(), selected);
                  EXPECT_EQ(page->undo->isEnabled(), undo);
              }}),
              0);
}

}  // namespace
}  // namespace tembrel::app
