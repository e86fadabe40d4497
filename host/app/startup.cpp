#include "host/app/startup.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/app/icon.h"
#include "host/app/identity.h"
#include "host/app/main_window.h"
#include "host/app/qt_executor.h"
#include "host/app/qt_save_dialog.h"
#include "host/save/command_bridge.h"
#include "ui/platform/platform.h"

namespace tembrel::app {

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt ends the process on a fatal message (no display, no platform plugin):
// say first that the program could not start, and why.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) failStartup(message.toStdString());
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void failStartup(std::string_view cause) {
    std::fprintf(stderr, "Unable to start Tembrel: %.*s\n", static_cast<int>(cause.size()), cause.data());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

int runHost(int& argc, char** argv, const StartupObserver& observer) {
    previousHandler = qInstallMessageHandler(messageHandler);
    try {
        // 1. The application, named so its data folder follows the identifier.
        applyIdentity();
        QApplication app(argc, argv);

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
        // What the composer's page will reach its platform through.
        [[maybe_unused]] platform::Platform platformLayer{desktop, ads};

        // 4. The start-up hook, run by the event loop once it is going.
        std::unique_ptr<MainWindow> window;
        QTimer::singleShot(0, &app, [&] {
            try {
                window = std::make_unique<MainWindow>();
                saveDialog.setWindow(window.get());
                QObject::connect(window.get(), &MainWindow::closed, &app, &QCoreApplication::quit);
                window->showCentred();
                if (observer.windowShown) observer.windowShown(*window);
            } catch (const std::exception& fault) {
                failStartup(fault.what());
            }
        });

        // 5. The built-in configuration: identity above, icon here.
        app.setWindowIcon(QIcon(QPixmap::fromImage(paintAppIcon())));

        // 6. The event loop, until the window closes. A save still open then
        // is abandoned: the worker stops before anything it uses is gone.
        int code = app.exec();
        io.reset();
        window.reset();
        return code;
    } catch (const std::exception& fault) {
        failStartup(fault.what());
    }
}

}  // namespace tembrel::app
