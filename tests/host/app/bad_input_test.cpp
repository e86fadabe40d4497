// The window closed by the person while an export renders or an import
// reads: it goes at once, the program ends cleanly and soon after, the UI
// thread never stalls on the way out, and the next start restores the
// project as it was left. Each run gets its own data folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "tests/host/app/program.h"
#include "tests/ui/page/watchdog.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::app {
namespace {

using Clock = std::chrono::steady_clock;
using tembrel::testing::Watchdog;

// A 16-bit stereo WAV of a quiet tone, about 4.4 MB for 25 s.
void writeWav(const QString& path, double seconds, double hz) {
    constexpr int RATE = 44100;
    const auto frames = static_cast<quint32>(seconds * RATE);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 data = frames * 4;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(RATE) << quint32(RATE * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    for (quint32 i = 0; i < frames; ++i) {
        const auto v = static_cast<qint16>(8000 * std::sin(2 * M_PI * hz * i / RATE));
        out << v << v;
    }
}

void dropFiles(ui::Page& page, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &drop);
}

struct Midway {
    const char* name;
    // Starts the long work; `folder` is the test's own.
    std::function<void(ui::Page&, const QString& folder)> start;
    std::function<bool(ui::Page&)> underWay;
};

void PrintTo(const Midway& c, std::ostream* os) { *os << c.name; }

const Midway MIDWAY[] = {
    {"Export",
     [](ui::Page& page, const QString&) {
         // Seven clips sixteen times: nine minutes of audio, seconds of rendering.
         for (int i = 0; i < 3; ++i) QTest::mouseClick(page.addClip, Qt::LeftButton);
         QTest::mouseClick(page.exportOpen, Qt::LeftButton);
         auto* dialog = page.exportDialog;
         dialog->source()->setCurrentIndex(dialog->source()->findData("song"));
         dialog->repeat()->setValue(16);
         EXPECT_TRUE(dialog->render()->isEnabled()) << dialog->estimate()->text().toStdString();
         QTest::mouseClick(dialog->render(), Qt::LeftButton);
     },
     [](ui::Page& page) { return page.exportDialog->status()->text().startsWith("Merender audio"); }},
    {"Import",
     [](ui::Page& page, const QString& folder) {
         QList<QUrl> urls;
         for (int i = 0; i < 3; ++i) {
             const QString path = folder + QString("/take%1.wav").arg(i);
             writeWav(path, 25, 220 * (i + 1));
             urls << QUrl::fromLocalFile(path);
         }
         dropFiles(page, urls);
     },
     [](ui::Page& page) { return page.sampleDialog->status()->text().startsWith("Membaca"); }},
};

class CloseMidway : public testing::ProgramTest<::testing::TestWithParam<Midway>> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(files_.isValid());
    }
    // The window stays until the test closes it.
    static int run(const testing::Shown& shown) { return testing::runProgram(shown, {}, false); }
    QTemporaryDir files_;
};

TEST_P(CloseMidway, EndsCleanlyAndSoonAndTheAutosaveKeepsTheProject) {
    const Midway& c = GetParam();
    std::optional<Watchdog> dog;
    qint64 gap = -1;
    Clock::time_point closedAt;
    const int code = run([&](MainWindow& window, ui::Page& page) {
        // A name typed just before, which only the autosave on close can keep.
        page.projectName->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(page.projectName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(page.projectName, "Ditutup di tengah");
        QTest::keyClick(page.projectName, Qt::Key_Return);

        c.start(page, files_.path());
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.underWay(page); }, 5000)) << "never started";

        dog.emplace();
        QObject::connect(&window, &MainWindow::closed, [&] {
            gap = dog->longestGapMs();
            dog.reset();
        });
        closedAt = Clock::now();
        window.close();
        EXPECT_TRUE(window.isHidden()) << "the window goes at once";
    });
    const auto ending = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt).count();
    EXPECT_EQ(code, 0);
    EXPECT_GE(gap, 0) << "the window never reported it had closed";
    EXPECT_LT(gap, 100) << "the UI thread stalled while closing";
    // The autosave's wait is bounded by 2 s; the work left behind must not add to it.
    EXPECT_LT(ending, 2000) << "the program took " << ending << " ms to end";

    EXPECT_EQ(run([&](MainWindow& window, ui::Page& page) {
                  EXPECT_EQ(page.findChild<QLabel*>("save-status")->text(), "Proyek terakhir dipulihkan");
                  EXPECT_EQ(page.projectName->text(), "Ditutup di tengah");
                  QTimer::singleShot(0, &window, [&window] { window.close(); });
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseMidway, ::testing::ValuesIn(MIDWAY),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrel::app
