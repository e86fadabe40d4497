#include "host/app/startup.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPixmap>
#include <QScopeGuard>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/app/icon.h"
#include "host/app/identity.h"
#include "host/app/main_window.h"
#include "host/app/qt_executor.h"
#include "host/app/qt_save_dialog.h"
#include "host/app/quit_requests.h"
#include "host/app/single_instance.h"
#include "host/mcp/agent_endpoint.h"
#include "composer/agent/agent_tools.h"
#include "composer/mcp/agent_socket.h"
#include "composer/mcp/mcp_session.h"
#include "host/save/command_bridge.h"
#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/ops/device_store.h"
#include "composer/ops/take.h"
#include "composer/store/project_codec.h"
#include "music/export/exporter.h"
#include "music/midi/midi_keyboard.h"
#include "music/mixer/sample_buffers.h"
#include "music/samples/platform_decoder.h"
#include "music/transport/playback.h"
#include "composer/format/filename.h"
#include "ui/adapters/qt_timers.h"
#include "ui/adapters/worker_pool.h"
#include "ui/page/composer_ui.h"
#include "ui/page/page.h"
#include "ui/platform/app_data.h"
#include "ui/platform/platform.h"

namespace tembrel::app {

namespace {

QtMessageHandler previousHandler = nullptr;
// Set while the event loop runs: what to do when the display is gone.
std::function<void()> displayLost;

// Qt ends the process on a fatal message (no display, no platform plugin):
// say first that the program could not start, and why. A lost X server is
// only a warning, after which Qt's xcb plugin calls exit(1) (Qt 6.4): the
// last moment to keep what is not saved yet.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) failStartup(message.toStdString());
    if (previousHandler) previousHandler(type, context, message);
    // Said on the UI thread only; other threads' messages never reach the hook.
    if (type == QtWarningMsg && message.startsWith("The X11 connection broke") && displayLost)
        std::exchange(displayLost, nullptr)();
}

// The close path waits this long for the autosave (ComposerUi::pageClosing).
constexpr int CLOSE_BOUND_MS = 2000;
// A signal's end, teardown included, is over within this.
constexpr unsigned QUIT_BOUND_S = 5;

constexpr const char* USAGE =
    "usage: tembrel [FILE.tbq | FILE.mid]\n"
    "       tembrel --version | --help\n"
    "\n"
    "Starts the composer; with a project file or a Standard MIDI File, opens it\n"
    "once it has started (asking before it replaces the current project).\n";

// --version and --help answer before there is an application, so they work
// without a display. Answers the exit code when one of them was given.
std::optional<int> answerWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tembrel %s\n", TEMBREL_VERSION);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_SUCCESS;
        }
    }
    return std::nullopt;
}

// What is left once Qt has taken its own options: at most one project file
// (the desktop entry's %f). False for anything else.
bool readProjectArgument(int argc, char** argv, std::optional<QString>& file) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if ((!optionsEnded && arg.startsWith('-') && arg != "-") || file) return false;
        file = arg;
    }
    return true;
}

// A file named at start-up, as the Open button's chooser would hand it over.
ChosenFile chosenProjectFile(const QString& path) {
    const QFileInfo info(path);
    return {QFile::encodeName(info.absoluteFilePath()).toStdString(), info.fileName().toStdString(),
            QMimeDatabase().mimeTypeForFile(info).name().toStdString()};
}

// The platform's preferred language: the first of its list, else the
// locale's name.
std::string preferredLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    return (languages.isEmpty() ? QLocale::system().name() : languages.first()).toStdString();
}

// One composer per data folder. A later start hands its file (absolute:
// the two need not share a working folder) to the composer that has the
// folder and ends; if that one does not answer, the person is told, and
// this one ends without touching the store. Answers the exit code when
// this process should end here.
std::optional<int> claimDataFolder(SingleInstance& instance, const std::optional<QString>& projectFile) {
    const SingleInstance::Request request =
        projectFile ? SingleInstance::Request{QFileInfo(*projectFile).absoluteFilePath()} : std::nullopt;
    switch (instance.claim(request, std::chrono::seconds(3))) {
        case SingleInstance::Claim::Ours:
        case SingleInstance::Claim::Unguarded: return std::nullopt;
        case SingleInstance::Claim::HandedOver: return EXIT_SUCCESS;
        case SingleInstance::Claim::Unanswered: break;
    }
    const std::string text = tr("Tembrel sudah berjalan, tetapi tidak menjawab. Tutup jendelanya atau hentikan "
                                "prosesnya, lalu buka Tembrel lagi.");
    std::fprintf(stderr, "tembrel: %s\n", text.c_str());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        QMessageBox::warning(nullptr, QString::fromUtf8(PRODUCT_NAME.data(), PRODUCT_NAME.size()),
                             QString::fromStdString(text));
    return EXIT_FAILURE;
}

// What later starts asked for while this one was still starting; served
// once start-up is done, refused once the window is closing.
struct LaterStarts {
    bool ready = false;
    bool closing = false;
    std::vector<SingleInstance::Request> waiting;
};

void bringForward(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

// The session manager asks for the work to be kept (a logout, usually) and
// may end the process once this returns, so it returns once the autosave
// is written, within the close path's bound. The session's end then comes
// as a quit, which closes the window.
void keepForTheSession(ui::ComposerUi& page) {
    QEventLoop loop;
    bool saved = false;
    page.pageClosing([&] {
        saved = true;
        loop.quit();
    });
    if (!saved) loop.exec();
}

// The display is gone and Qt ends the process once the message handler
// returns, so there is no event loop left to wait in: the autosave is
// started through the close path and its callbacks are run here until it
// is written or the close path's bound has passed. Then the process ends.
[[noreturn]] void saveAndEndWithoutDisplay(ui::ComposerUi& page, StoreCallbacks& store) {
    bool saved = false;
    store.runUntil([&] { page.pageClosing([&saved] { saved = true; }); }, [&saved] { return saved; },
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(CLOSE_BOUND_MS));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

void failStartup(std::string_view cause) {
    std::fprintf(stderr, "Unable to start Tembrel: %.*s\n", static_cast<int>(cause.size()), cause.data());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

int runHost(int& argc, char** argv, const StartupObserver& observer) {
    if (const auto code = answerWithoutWindow(argc, argv)) return *code;
    // A second run in one process (tests) must not chain the handler to itself.
    if (QtMessageHandler previous = qInstallMessageHandler(messageHandler); previous != messageHandler)
        previousHandler = previous;
    try {
        // 1. The application, named so its data folder follows the identifier.
        applyIdentity();
        QApplication app(argc, argv);
        std::optional<QString> projectFile;
        if (!readProjectArgument(argc, argv, projectFile)) {
            std::fputs(USAGE, stderr);
            return 2;
        }

        // The built-in configuration: identity above, icon here (the page's
        // brand shows it too). The interface language is known before
        // anything is said.
        app.setWindowIcon(QIcon(QPixmap::fromImage(paintAppIcon())));
        setLanguage(detectLanguage(preferredLanguage()));

        // One composer per data folder, settled before the store is opened.
        const std::filesystem::path dataFolder = platform::appDataFolder();
        SingleInstance instance(dataFolder);
        if (const auto code = claimDataFolder(instance, projectFile)) return *code;
        LaterStarts later;

        // 2. The managed save state, empty.
        host::SaveState saveState;

        // 3. The command handler of the four save commands. File work runs on
        // its own thread so a long flush never stalls the window.
        QtExecutor ui(&app);
        auto io = std::make_unique<host::WorkerThread>();
        QtSaveDialog saveDialog;
        host::SaveService saveService(saveState, saveDialog, ui, *io);
        host::SaveCommandBridge bridge(saveService, ui);
        platform::TembrelAds ads;
        platform::TembrelDesktop desktop(&bridge);
        // What the composer's page reaches its platform through.
        platform::Platform platformLayer{desktop, ads};

        // The composer and what it runs on, each made once.
        ui::QtTimers timers;
        ui::WorkerPool workers(&app);
        ui::ComposerUi page(timers, &platformLayer);
        StoreCallbacks storeCallbacks(ui::uiPoster(&app));
        LocalStore store(dataFolder, storeCallbacks.poster(), viewNotices(page), fileFormatCodec());
        LocalDeviceStore deviceStore(store);
        std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
        Composer composer({.view = &page,
                           .timers = &timers,
                           .playback = &page.playbackProxy(),
                           .store = &deviceStore,
                           .async = &workers,
                           .decoder = decoder.get(),
                           .saver = &page});
        auto currentProject = [&composer]() -> const Project& { return composer.project(); };
        music::Playback playback(timers, page, page, page, music::sampleBufferLookup(composer.library(), currentProject));
        // The MIDI keyboard: every input port, played live and recorded into
        // the playing pattern. A note wakes the event loop at once.
        ComposerTake take(composer);
        music::MidiKeyboard midi(timers, playback, page, &take,
                                 music::sampleBufferLookup(composer.library(), currentProject), page);
        QSocketNotifier midiWake(midi.wakeFd(), QSocketNotifier::Read);
        QObject::connect(&midiWake, &QSocketNotifier::activated, [&midi] { midi.serviceInput(); });
        music::Exporter exporter(timers, page, page,
                                 {.project = currentProject,
                                  .selectedPattern = [&composer] { return composer.editor().selectedPattern; },
                                  .stopPlayback = [&composer] { composer.stopPlayback(); },
                                  .samples = music::sampleBufferLookup(composer.library(), currentProject),
                                  .fileName = [](const std::string& name) { return filename(name); },
                                  .background = &workers});
        // The agents' endpoint; without it the composer works the same.
        AgentEndpoint agents(
            [&composer] {
                return std::make_unique<McpSession>(
                    McpSession::Hooks{.tools = agentToolDescriptors(),
                                      .call = [&composer](std::string_view name, const JsonValue& arguments) {
                                          return runAgentTool(composer, name, arguments);
                                      }},
                    McpSession::ServerInfo{.name = "Tembrel", .version = TEMBREL_VERSION});
            },
            {});
        auto registerAgentTools = [&agents] {
            QString reason;
            if (!agents.open(QString::fromStdString(agentSocketFolder().string()), &reason))
                std::fprintf(stderr, "Agents cannot connect: %s\n", qPrintable(reason));
        };
        page.attach({.composer = &composer,
                     .playback = &playback,
                     .exporter = &exporter,
                     .store = &store,
                     .storeFailure = {},
                     .registerAgentTools = registerAgentTools});

        // 4. The start-up hook, run by the event loop once it is going.
        std::unique_ptr<MainWindow> window;
        // A later start on this data folder: the window comes forward, and
        // its file takes the same way as one named on this command line.
        auto welcome = [&](const SingleInstance::Request& request) {
            bringForward(*window);
            if (request)
                platform::runFileAction(platformLayer, "open", [&composer, path = *request] {
                    composer.openProjectFile(chosenProjectFile(path));
                });
        };
        instance.serve([&](const SingleInstance::Request& request) {
            if (later.closing) return false;
            if (later.ready) welcome(request);
            else later.waiting.push_back(request);
            return true;
        });
        QTimer::singleShot(0, &app, [&] {
            try {
                window = std::make_unique<MainWindow>();
                saveDialog.setWindow(window.get());
                window->setCentralWidget(page.page());
                window->onClosing = [&page, &later](std::function<void()> done, std::function<void(bool)> ask) {
                    later.closing = true;
                    // Back for the question, the window serves later starts again.
                    if (ask)
                        ask = [&later, ask = std::move(ask)](bool asking) {
                            if (asking) later.closing = false;
                            ask(asking);
                        };
                    page.pageClosing(std::move(done), std::move(ask));
                };
                window->onHidden = [&page](bool hidden) { page.pageHidden(hidden); };
                window->onLanguageChange = [&page] {
                    setLanguage(detectLanguage(preferredLanguage()));
                    page.languageChanged();
                };
                QObject::connect(window.get(), &MainWindow::closed, &app, &QCoreApplication::quit);
                window->showCentred();
                page.init([&] {
                    // 5. A project file from the command line (the desktop's
                    // "open with") takes the Open button's way: checked, then
                    // the question before it replaces the current project.
                    if (projectFile)
                        platform::runFileAction(platformLayer, "open", [&] {
                            composer.openProjectFile(chosenProjectFile(*projectFile));
                        });
                    later.ready = true;
                    for (const auto& request : std::exchange(later.waiting, {})) welcome(request);
                    if (observer.windowShown) observer.windowShown(*window);
                });
            } catch (const std::exception& fault) {
                failStartup(fault.what());
            }
        });


        // Told to end from outside the window (a signal, the session, a lost
        // display): the same close path, so the waiting autosave is written.
        int endedBy = 0;
        QuitSignals quitSignals([&](int signal) {
            endedBy = signal;
            // However the store fares, the process ends soon after.
            alarm(QUIT_BOUND_S);
            if (window) window->close();
            else QCoreApplication::quit();
        });
#if QT_CONFIG(sessionmanager)
        const QMetaObject::Connection sessionSave = QObject::connect(
            &app, &QGuiApplication::commitDataRequest, &app, [&page](QSessionManager&) { keepForTheSession(page); });
        const auto sessionGone = qScopeGuard([&sessionSave] { QObject::disconnect(sessionSave); });
#endif
        displayLost = [&] {
            later.closing = true;
            saveAndEndWithoutDisplay(page, storeCallbacks);
        };
        const auto displayGone = qScopeGuard([] { displayLost = nullptr; });

        // 6. The event loop, until the window closes. A save still open then
        // is abandoned: the worker stops before anything it uses is gone. An
        // export still rendering is cancelled, or the pool's drain would wait
        // for all of it.
        int code = app.exec();
        // Later starts now wait for this one to end, then start themselves.
        later.closing = true;
        instance.serve(nullptr);
        exporter.cancel();
        io.reset();
        workers.stop();
        // The page belongs to the window; the composer's ports outlive it.
        if (window) window->takeCentralWidget();
        window.reset();
        if (endedBy) {
            alarm(0);
            code = 128 + endedBy;
        }
        return code;
    } catch (const std::exception& fault) {
        failStartup(fault.what());
    }
}

}  // namespace tembrel::app
