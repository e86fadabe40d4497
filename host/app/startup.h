#pragma once
#include <functional>
#include <string_view>

namespace tembrel::app {

class MainWindow;

// Lets a test look at the window once it is on screen.
struct StartupObserver {
    std::function<void(MainWindow&)> windowShown;
};

// The whole program: start-up in its fixed order, then the event loop until
// the window closes. Answers the exit code. The arguments: --version or
// --help (answered without a window), Qt's own options, and at most one
// project file, opened once start-up is done; anything else is a usage
// error (2).
int runHost(int& argc, char** argv, const StartupObserver& observer = {});

// Reports "Unable to start Tembrel" with the cause and ends the process.
[[noreturn]] void failStartup(std::string_view cause);

}  // namespace tembrel::app
