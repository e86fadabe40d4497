// The person closes the window of the program as it runs: with a store
// that works it closes at once; with one that cannot keep the latest edit
// the window stays and asks, a second close adds no question, Cancel keeps
// the window and Continue ends the program; a signal while it asks saves
// and ends as always.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include "composer/i18n/message_keys.h"
#include "tests/host/app/program.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::app {
namespace {

// The window manager's close, handed to Qt as the window system hands it.
void closeByPerson(MainWindow& window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window.windowHandle());
}

void rename(ui::Page& page, const QString& name) {
    page.projectName->setText(name);
    page.projectName->setModified(true);
    emit page.projectName->editingFinished();
}

// Whether the window has ended the program; a check that stops half-way
// ends it from code, as a signal would, so the run never waits for a hand.
struct Ending {
    explicit Ending(MainWindow& window) : window(window) {
        QObject::connect(&window, &MainWindow::closed, [this] { closed = true; });
    }
    ~Ending() {
        if (!closed) window.close();
    }
    MainWindow& window;
    bool closed = false;
};

QPushButton* button(ui::Page& page, const QString& text) {
    for (auto* b : page.confirmDialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

class CloseByPerson : public testing::ProgramTest<> {
protected:
    // A file where the data folder should be: no autosave can be written.
    void blockTheStore() {
        QFile blocker(data_.path() + "/dostavel.tembrel");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
};

TEST_F(CloseByPerson, WithAWorkingStoreTheWindowClosesAtOnce) {
    EXPECT_EQ(testing::runProgram(
                  [](MainWindow& window, ui::Page& page) {
                      Ending ending(window);
                      rename(page, "Lagu terakhir");
                      closeByPerson(window);
                      EXPECT_FALSE(window.isVisible());
                      EXPECT_TRUE(QTest::qWaitFor([&] { return ending.closed; }, 5000));
                      EXPECT_FALSE(page.confirmDialog->isOpen());
                  },
                  {}, false),
              0);
}

TEST_F(CloseByPerson, WhenTheEditCannotBeStoredTheWindowStaysAndAsks) {
    blockTheStore();
    EXPECT_EQ(testing::runProgram(
                  [](MainWindow& window, ui::Page& page) {
                      Ending ending(window);
                      int questions = 0;
                      QObject::connect(page.confirmDialog, &ui::Modal::opened, [&] { ++questions; });
                      rename(page, "Lagu terakhir");
                      closeByPerson(window);
                      ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000));
                      EXPECT_TRUE(window.isVisible());
                      EXPECT_EQ(page.confirmDialog->title()->text().toStdString(), CLOSE_UNSAVED_TITLE);
                      closeByPerson(window);
                      QTest::qWait(50);
                      EXPECT_EQ(questions, 1) << "a second close asked again";
                      EXPECT_TRUE(window.isVisible());

                      QTest::mouseClick(button(page, "Batal"), Qt::LeftButton);
                      EXPECT_FALSE(page.confirmDialog->isOpen());
                      EXPECT_TRUE(window.isVisible());
                      EXPECT_FALSE(page.inert());
                      EXPECT_EQ(page.projectName->text(), "Lagu terakhir");

                      closeByPerson(window);
                      ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000));
                      EXPECT_EQ(questions, 2);
                      QTest::mouseClick(button(page, "Lanjutkan"), Qt::LeftButton);
                      EXPECT_TRUE(ending.closed);
                      EXPECT_FALSE(window.isVisible());
                  },
                  {}, false),
              0);
}

TEST_F(CloseByPerson, ASignalWhileTheQuestionIsUpSavesAndEndsAsEver) {
    blockTheStore();
    EXPECT_EQ(testing::runProgram(
                  [](MainWindow& window, ui::Page& page) {
                      Ending ending(window);
                      rename(page, "Lagu terakhir");
                      closeByPerson(window);
                      ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000));
                      raise(SIGTERM);
                      EXPECT_TRUE(QTest::qWaitFor([&] { return ending.closed; }, 5000));
                      EXPECT_FALSE(page.confirmDialog->isOpen());
                      EXPECT_FALSE(window.isVisible());
                  },
                  {}, false),
              128 + SIGTERM);
}

}  // namespace
}  // namespace tembrel::app
