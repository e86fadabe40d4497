// Two starts on one data folder, as the desktop makes them when a .tbq is
// opened from the file manager while the composer runs: the later start
// hands its file to the running composer and ends; a composer that was
// killed keeps nobody out; one that has stopped answering is reported and
// its store left alone. Later starts are real processes; the first runs in
// this process when the test must see its window.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <vector>

#include "composer/format/json_writer.h"
#include "composer/mcp/agent_socket.h"
#include "composer/model/factory.h"
#include "tests/host/app/program.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::app {
namespace {

class SingleInstanceStart : public testing::ProgramTest<> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(runtime_.isValid() && files_.isValid());
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    }
    void TearDown() override {
        if (first_ > 0) {
            ::kill(first_, SIGCONT);
            endFirst(SIGKILL);
        }
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // A composer in a process of its own, once it has started. Children
    // are started and waited for by hand: while one of them is stopped,
    // QProcess misses the end of the others.
    void startFirst() {
        char program[] = TEMBREL_EXECUTABLE;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(posix_spawn(&first_, program, nullptr, nullptr, argv, environ), 0);
        const QString socket = QString::fromStdString((agentSocketFolder() / agentSocketName(first_)).string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000)) << "the first never started";
    }
    void endFirst(int signal) {
        ::kill(first_, signal);
        int status = 0;
        waitpid(first_, &status, 0);
        first_ = -1;
    }

    // A later start with `args`, run to its end; `ms` its time.
    struct Ended {
        int code = -1;
        QString err;
        qint64 ms = 0;
    };
    Ended startAgain(const QStringList& args) {
        const QString errFile = files_.path() + "/later.err";
        std::vector<QByteArray> words{TEMBREL_EXECUTABLE};
        for (const QString& a : args) words.push_back(QFile::encodeName(a));
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(files_.path()).constData());
        posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(errFile).constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QElapsedTimer clock;
        clock.start();
        pid_t pid = -1;
        Ended out;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the program";
            return out;
        }
        // The first may be this process: its event loop runs meanwhile.
        int status = 0;
        const bool ended = QTest::qWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15000);
        out.ms = clock.elapsed();
        if (!ended) {
            ADD_FAILURE() << "still running";
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QFile err(errFile);
        if (err.open(QIODevice::ReadOnly)) out.err = QString::fromUtf8(err.readAll());
        return out;
    }

    // Every file under the data folder with a digest of its bytes.
    std::map<QString, QByteArray> dataFiles() const {
        std::map<QString, QByteArray> out;
        QDirIterator it(data_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                out[f.fileName()] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        }
        return out;
    }

    QTemporaryDir runtime_, files_;
    QByteArray savedRuntime_;
    pid_t first_ = -1;
};

TEST_F(SingleInstanceStart, ALaterStartHandsItsFileToTheRunningComposerAndEnds) {
    Project song = makeProject(true);
    song.name = "Dari mulai kedua";
    {
        QFile f(files_.path() + "/lagu.tbq");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(writeProjectJson(song)));
    }
    EXPECT_EQ(testing::runProgram([&](MainWindow&, ui::Page& page) {
                  // Without a file the running one only comes forward.
                  const Ended bare = startAgain({});
                  EXPECT_EQ(bare.code, 0) << bare.err.toStdString();
                  EXPECT_FALSE(page.confirmDialog->isOpen());

                  // A file named relative to the later start's own folder.
                  const Ended handed = startAgain({"lagu.tbq"});
                  EXPECT_EQ(handed.code, 0) << handed.err.toStdString();
                  ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000))
                      << "the running composer did not take the file the Open button's way";
                  EXPECT_EQ(page.projectName->text(), "Midnight sketches") << "replaced before the answer";
                  QTest::mouseClick(page.confirmDialog->continueButton(), Qt::LeftButton);
                  EXPECT_EQ(page.projectName->text(), "Dari mulai kedua");
              }),
              0);
}

TEST_F(SingleInstanceStart, AKilledComposerKeepsNobodyOut) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    QFile lock(data_.path() + "/dostavel.tembrel/tembrel.lock");
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const QString oldSocket = QString::fromUtf8(lock.readAll()).trimmed();
    ASSERT_TRUE(QFile::exists(oldSocket)) << "the lock file names the socket";
    endFirst(SIGKILL);
    ASSERT_TRUE(QFile::exists(oldSocket)) << "a killed composer leaves its socket behind";

    bool shown = false;
    EXPECT_EQ(testing::runProgram([](MainWindow&, ui::Page& page) { EXPECT_FALSE(page.inert()); }, {}, true, &shown), 0);
    EXPECT_TRUE(shown) << "the next start did not come up";
    EXPECT_FALSE(QFile::exists(oldSocket)) << "the stale socket was left";
}

TEST_F(SingleInstanceStart, AComposerThatDoesNotAnswerIsReportedAndItsStoreIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    ::kill(first_, SIGSTOP);
    const auto before = dataFiles();
    ASSERT_FALSE(before.empty());

    const Ended hung = startAgain({"lagu.tbq"});
    EXPECT_NE(hung.code, 0);
    EXPECT_TRUE(hung.err.contains("Tembrel sudah berjalan, tetapi tidak menjawab.")) << hung.err.toStdString();
    EXPECT_GE(hung.ms, 2900) << "gave up before the bound";
    EXPECT_LT(hung.ms, 6000) << "waited past the bound";
    EXPECT_EQ(dataFiles(), before) << "the store was touched";

    // Answers that need no window are not held up.
    const Ended version = startAgain({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_LT(version.ms, 2000);
}

}  // namespace
}  // namespace tembrel::app
