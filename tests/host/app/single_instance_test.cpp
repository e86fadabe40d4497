// Two starts on one data folder, as the desktop makes them when a .tbq is
// opened from the file manager while the composer runs: the later start
// hands its file to the running composer and ends; a composer that was
// killed keeps nobody out; one that has stopped answering is reported and
// its store left alone. Later starts are real processes; the first runs in
// this process when the test must see its window.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "tests/host/app/composer_process.h"
#include "tests/host/app/program.h"
#include "tests/ui/page/watchdog.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::app {
namespace {

class SingleInstanceStart : public testing::ProgramTest<> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(runtime_.isValid() && files_.isValid());
    }

    // A composer in a process of its own, once it has started.
    void startFirst() {
        ASSERT_TRUE(first_.start({}, files_.path()));
        ASSERT_TRUE(first_.waitStarted()) << "the first never started";
    }

    // A later start with `args` in the test's folder, run to its end. The
    // first may be this process: its event loop runs meanwhile.
    testing::ComposerProcess& startAgain(const QStringList& args) {
        EXPECT_TRUE(later_.start(args, files_.path()));
        EXPECT_TRUE(later_.waitEnded(15000)) << "still running";
        return later_;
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
    testing::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path().toUtf8()};
    testing::ComposerProcess first_, later_;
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
                  tembrel::testing::Watchdog dog;
                  // Without a file the running one only comes forward.
                  const auto& bare = startAgain({});
                  EXPECT_EQ(bare.exitCode(), 0) << bare.standardError().toStdString();
                  EXPECT_FALSE(page.confirmDialog->isOpen());

                  // A file named relative to the later start's own folder.
                  const auto& handed = startAgain({"lagu.tbq"});
                  EXPECT_EQ(handed.exitCode(), 0) << handed.standardError().toStdString();
                  ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000))
                      << "the running composer did not take the file the Open button's way";
                  EXPECT_EQ(page.projectName->text(), "Midnight sketches") << "replaced before the answer";
                  QTest::mouseClick(page.confirmDialog->continueButton(), Qt::LeftButton);
                  EXPECT_EQ(page.projectName->text(), "Dari mulai kedua");
                  EXPECT_LT(dog.longestGapMs(), 100) << "the UI thread stalled";
              }),
              0);
}

TEST_F(SingleInstanceStart, AKilledComposerKeepsNobodyOut) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    QFile lock(data_.path() + "/dostavel.tembrel/tembrel.lock");
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const QString oldSocket = QString::fromUtf8(lock.readAll()).trimmed();
    ASSERT_TRUE(QFile::exists(oldSocket)) << "the lock file names the socket";
    first_.signal(SIGKILL);
    ASSERT_TRUE(first_.waitEnded(5000));
    ASSERT_TRUE(QFile::exists(oldSocket)) << "a killed composer leaves its socket behind";

    bool shown = false;
    EXPECT_EQ(testing::runProgram([](MainWindow&, ui::Page& page) { EXPECT_FALSE(page.inert()); }, {}, true, &shown), 0);
    EXPECT_TRUE(shown) << "the next start did not come up";
    EXPECT_FALSE(QFile::exists(oldSocket)) << "the stale socket was left";
}

TEST_F(SingleInstanceStart, AComposerThatDoesNotAnswerIsReportedAndItsStoreIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(startFirst());
    first_.signal(SIGSTOP);
    const auto before = dataFiles();
    ASSERT_FALSE(before.empty());

    const auto& hung = startAgain({"lagu.tbq"});
    EXPECT_EQ(hung.exitCode(), 1);
    EXPECT_TRUE(hung.standardError().contains("Tembrel sudah berjalan, tetapi tidak menjawab."))
        << hung.standardError().toStdString();
    EXPECT_GE(hung.elapsedMs(), 2900) << "gave up before the bound";
    EXPECT_LT(hung.elapsedMs(), 6000) << "waited past the bound";
    EXPECT_EQ(dataFiles(), before) << "the store was touched";

    // Answers that need no window are not held up.
    const auto& version = startAgain({"--version"});
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_LT(version.elapsedMs(), 2000);
}

}  // namespace
}  // namespace tembrel::app
