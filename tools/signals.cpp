#include "tools/signals.h"

#include <pthread.h>
#include <signal.h>

#include "base/atomic_file.h"

namespace tembrel::cli {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls. Runs with the ending signals blocked on this
// thread; another thread may run it at the same time for another signal.
void endBySignal(int number) {
    removeTemporaryFiles();
    // Dying by the signal rather than exiting tells a parent (a shell loop,
    // make) that the command was interrupted.
    ::signal(number, SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, number);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(number);
}

}  // namespace

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    for (int number : ENDING_SIGNALS) sigaddset(&action.sa_mask, number);
    for (int number : ENDING_SIGNALS) {
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace tembrel::cli
