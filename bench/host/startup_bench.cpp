// Start-up: from the moment the process is started to the first paint of
// the usable page, and the resident memory then; at a first start (an empty
// data folder: the demo) and with a stored project at the model's limits.
// The stored project is written first by this same program (--store), then
// the program is started again (--run) as the composer itself would be,
// with no arguments of its own.
//   bench_host_startup_bench [--runs N] [--midi]   (default 7 of each)
// --midi: what the MIDI keyboard costs the first paint. Each start is made
// under three MIDI systems in turn: none (no ALSA sequencer in most
// containers, no JACK server), a JACK server (dummy driver, started here)
// offering four MIDI ports, which the keyboard opens as the composer
// starts, and that server stopped (SIGSTOP), so that every request of its
// clients waits for as long as the start does.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../ui/limits_project.h"
#include "composer/store/local_store.h"
#include "composer/store/project_codec.h"
#include "host/app/identity.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "tests/support/jack_server.h"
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
    // The composer refuses options it does not know: it gets only the
    // program's name, as the desktop starts it.
    int hostArgc = 1;
    char* hostArgv[] = {argv[0], nullptr};
    return tembrel::app::runHost(hostArgc, hostArgv, {.windowShown = [&first](tembrel::app::MainWindow& window) {
                                     first.window = &window;
                                     qApp->installEventFilter(&first);
                                 }});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--store") == 0) return store(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run") == 0) return run(argc, argv);
    int runs = 7;
    bool midi = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--midi") == 0) midi = true;
    }
    // Before Qt's threads: JackServer may give this thread a /dev/shm of its
    // own, which the composers started from it share.
    std::unique_ptr<tembrel::testing::JackServer> jack;
    jack_client_t* keys = nullptr;
    if (midi) {
        jack = std::make_unique<tembrel::testing::JackServer>("tembrel-startup-" + std::to_string(getpid()));
        if (!jack->ok()) {
            std::printf("skipped: no JACK server (%s)\n", jack->reason().c_str());
            return 0;
        }
        jack_status_t status{};
        keys = jack_client_open("keys", JackNoStartServer, &status);
        for (int i = 1; keys && i <= 4; ++i)
            jack_port_register(keys, ("keys-" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!keys || jack_activate(keys) != 0) {
            std::printf("the JACK server refused the benchmark's ports\n");
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir stored;
    auto environment = [](const QTemporaryDir& data) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data.path());
        if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    };
    auto start = [&](const QString& mode, const QProcessEnvironment& env, QByteArray* out) {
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
            // One that waits on a stopped MIDI system may never paint.
            if (painted < 0 && clock.elapsed() > 15000 && p.state() != QProcess::NotRunning) {
                text += "(no paint in 15 s: killed)";
                p.kill();
                p.waitForFinished();
            }
        }
        if (out) *out = text + p.readAllStandardError();
        return painted;
    };
    start("--store", environment(stored), nullptr);

    struct Midi {
        const char* what;
        bool jack;
        bool stopped;
    };
    std::vector<Midi> systems{{"", true, false}};
    if (midi)
        systems = {{", no MIDI system", false, false},
                   {", JACK with four MIDI ports", true, false},
                   {", that JACK server stopped", true, true}};
    struct Case {
        std::string what;
        std::function<QProcessEnvironment()> env;
        std::vector<double> times;
        long rss = 0;
        QByteArray drawn;
    };
    // A first start saves the demo as it closes: each gets a folder of its own.
    std::vector<std::unique_ptr<QTemporaryDir>> firstStarts;
    std::vector<Case> cases;
    for (const Midi& m : systems) {
        // No JACK: a server of that name never runs.
        auto system = [m](QProcessEnvironment env) {
            if (!m.jack) env.insert("JACK_DEFAULT_SERVER", "tembrel-startup-none");
            return env;
        };
        cases.emplace_back().what = std::string("first start (empty data folder: the demo)") + m.what;
        cases.back().env = [&, system] {
            return system(environment(*firstStarts.emplace_back(std::make_unique<QTemporaryDir>())));
        };
        cases.emplace_back().what = std::string("stored project at the limits") + m.what;
        cases.back().env = [&, system] { return system(environment(stored)); };
    }
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            Case& c = cases[k];
            const Midi& m = systems[k / 2];
            // Stopped from before the start until the composer has gone.
            if (m.stopped) jack->freeze();
            QByteArray out;
            const double ms = start("--run", c.env(), &out);
            if (m.stopped) jack->thaw();
            if (ms < 0) {
                std::printf("start-up, %s: the page never painted\n%s\n", c.what.c_str(), out.constData());
                return 1;
            }
            c.times.push_back(ms);
            const QList<QByteArray> fields = out.mid(out.indexOf("painted") + 8).split('\n').first().trimmed().split(' ');
            c.rss = fields.value(0).toLong();
            c.drawn = fields.mid(1).join(' ');
        }
    }
    for (Case& c : cases) {
        std::sort(c.times.begin(), c.times.end());
        std::printf("start-up to first paint of the usable page, %s: median %.0f ms (best %.0f, worst %.0f, %zu runs)\n",
                    c.what.c_str(), c.times[c.times.size() / 2], c.times.front(), c.times.back(), c.times.size());
        std::printf("  resident memory at that paint: %.1f MiB (the page showed \"%s\")\n", c.rss / 1024.0,
                    c.drawn.constData());
    }
    if (keys) jack_client_close(keys);
    return 0;
}
