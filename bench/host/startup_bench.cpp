// Start-up with a stored project at the model's limits: from the moment
// the process is started to the first paint of the usable page, and the
// resident memory then. The stored project is written first by this same
// program (--store), then the program is started again (--run) as the
// composer itself would be, in a fresh data folder.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../ui/limits_project.h"
#include "composer/store/local_store.h"
#include "composer/store/project_codec.h"
#include "host/app/identity.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "ui/adapters/qt_timers.h"
#include "ui/platform/app_data.h"

namespace {

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int store(int argc, char** argv) {
    tembrel::app::applyIdentity();
    QCoreApplication app(argc, argv);
    bool done = false;
    tembrel::LocalStore local(tembrel::platform::appDataFolder(), tembrel::ui::uiPoster(&app), {},
                              tembrel::fileFormatCodec());
    local.saveLocal(tembrel::bench::uiLimitsProject(), [&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}

// Prints the resident memory once the usable page has painted, then closes.
int run(int argc, char** argv) {
    struct FirstPaint : QObject {
        tembrel::app::MainWindow* window = nullptr;
        bool seen = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (!seen && event->type() == QEvent::Paint && watched->objectName() == "page") {
                seen = true;
                auto* stats = window->findChild<QLabel*>("project-stats");
                std::printf("painted %ld %s\n", residentKiB(), stats ? qPrintable(stats->text()) : "?");
                std::fflush(stdout);
                QTimer::singleShot(0, window, [w = window] { w->close(); });
            }
            return false;
        }
    } first;
    return tembrel::app::runHost(argc, argv, {.windowShown = [&first](tembrel::app::MainWindow& window) {
                                     first.window = &window;
                                     qApp->installEventFilter(&first);
                                 }});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--store") == 0) return store(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run") == 0) return run(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    auto start = [&](const QString& mode, QByteArray* out) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        p.start(QCoreApplication::applicationFilePath(), {mode});
        double painted = -1;
        QByteArray text;
        while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
            p.waitForReadyRead(50);
            text += p.readAllStandardOutput();
            if (painted < 0 && text.contains("painted")) painted = clock.nsecsElapsed() / 1e6;
        }
        if (out) *out = text;
        return painted;
    };
    start("--store", nullptr);
    std::vector<double> times;
    long rss = 0;
    QByteArray drawn;
    for (int i = 0; i < 7; ++i) {
        QByteArray out;
        const double ms = start("--run", &out);
        if (ms < 0) {
            std::printf("start-up: the page never painted\n%s\n", out.constData());
            return 1;
        }
        times.push_back(ms);
        const QList<QByteArray> fields = out.mid(out.indexOf("painted") + 8).trimmed().split(' ');
        rss = fields.value(0).toLong();
        drawn = fields.mid(1).join(' ');
    }
    std::sort(times.begin(), times.end());
    std::printf("start-up to first paint of the usable page, stored project at the limits: median %.0f ms (best %.0f, worst %.0f, %zu runs)\n",
                times[times.size() / 2], times.front(), times.back(), times.size());
    std::printf("resident memory at that paint: %.1f MiB (the page showed \"%s\")\n", rss / 1024.0, drawn.constData());
    return 0;
}
