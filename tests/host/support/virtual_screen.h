#pragma once
// An X server of our own (Xvfb), for tests that need a real display.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tembrel::testing {

// An X server of our own, on the first free display from 90 up.
class VirtualScreen {
public:
    VirtualScreen() {
        for (int n = 90; n < 140 && display_.empty(); ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock",
                              socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
            const std::string display = ":" + std::to_string(n);
            pid_ = fork();
            if (pid_ == 0) {
                freopen("/dev/null", "w", stderr);
                execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            for (int i = 0; i < 200 && pid_ > 0; ++i) {
                if (access(socket.c_str(), F_OK) == 0) {
                    display_ = display;
                    break;
                }
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // lost the display to another server
                else usleep(50000);
            }
        }
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }
    // The server goes away at once, as when it crashes.
    void lose() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace tembrel::testing
