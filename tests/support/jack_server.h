#pragma once
// A private JACK server on its dummy driver: a real MIDI system without a
// sound card, for the MIDI tests and benchmarks. Its name is this process's
// own, so parallel tests never share one; JACK_DEFAULT_SERVER points this
// process's clients (RtMidi's too) at it.
//
// Servers of one machine still share what JACK keeps in /dev/shm and a
// System V semaphore, and servers of parallel tests trip over each other
// there (a client that cannot open, a port a new client does not see, a
// crash). Where it may (as root), the thread that makes the first server
// takes a /dev/shm and an IPC namespace of its own first: that thread, the
// threads it makes afterwards and the server see only this test's JACK.

#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace tembrel::testing {

inline void quietJack(const char*) {}

// Once per process; false where it may not (the test goes on with the
// machine's /dev/shm).
inline bool isolateJack() {
    static const bool isolated = [] {
        if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) return false;
        // Private first, so the new /dev/shm is not passed on to the
        // machine's mounts.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    }();
    return isolated;
}

class JackServer {
public:
    // Starts jackd and waits (at most 10 s) until a client can connect.
    explicit JackServer(std::string name = "tembrel-" + std::to_string(getpid()), unsigned periodFrames = 128)
        : name_(std::move(name)) {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) {
            reason_ = "jackd is not installed (jackd2)";
            return;
        }
        const std::string period = std::to_string(periodFrames);
        isolateJack();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // A test that crashes, or ends while the server is stopped, leaves
            // no server behind: SIGKILL ends a stopped process too.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jackd", "jackd", "-n", name_.c_str(), "-r", "-d", "dummy", "-r", "48000", "-p", period.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            reason_ = "fork failed";
            return;
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // jackd says nothing when it is ready: a client that connects is the sign.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            jack_status_t status{};
            if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(c);
                ok_ = true;
                return;
            }
            int wstatus = 0;
            if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                pid_ = -1;
                reason_ = "jackd exited at start";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reason_ = "jackd did not answer within 10 s";
    }
    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    const std::string& name() const { return name_; }

    // Stops the server's process (SIGSTOP), as a wedged server: its clients'
    // requests wait for it until thaw().
    void freeze() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    void stop() {
        if (pid_ <= 0) return;
        // A stopped server acts on SIGTERM only once it goes on.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        ok_ = false;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string reason_;
};

}  // namespace tembrel::testing
