/*
 * Brings outside events to the UI thread. A signal handler writes one byte to a socket pair, and a
 * notifier on the other end reads it in the event loop and calls requested_. StoreCallbacks passes
 * tasks to loop_ or, while runUntil is holding them, queues them under mutex_ for the waiting
 * thread to run itself.
 */
#include "host/app/quit_requests.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <utility>

namespace tembrel::app {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction former[3];

std::atomic<int> wakeFd{-1};
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// Only async-signal-safe calls here.
extern "C" void onQuitSignal(int signal) {
    const int savedErrno = errno;
    // caught stays set after the first signal, so a second one of any of the three kinds takes
    // this branch.
    if (caught.exchange(signal) != 0) {
        // Asked again while saving: the person means it. The default action
        // ends the process once this handler returns.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        raise(signal);
    } else {
        const unsigned char byte = static_cast<unsigned char>(signal);
        const int fd = wakeFd.load();
        if (fd >= 0) (void)!write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> requested, QObject* parent)
    : QObject(parent), requested_(std::move(requested)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    caught = 0;
    // Published before the handlers are installed, so the first signal already finds a descriptor
    // to write to.
    wakeFd = fds_[0];
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (read(fds_[1], &byte, 1) == 1) {
            if (requested_) requested_(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // With all three blocked while the handler runs, none can interrupt another between the
    // exchange and the write.
    for (int s : SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &action, &former[i]);
}

QuitSignals::~QuitSignals() {
    if (fds_[0] < 0) return;
    // The former handlers return before the descriptors close, so signals arriving later no longer
    // lead to a write on them.
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &former[i], nullptr);
    wakeFd = -1;
    close(fds_[0]);
    close(fds_[1]);
}

StoreCallbacks::Post StoreCallbacks::poster() {
    return [this](std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                held_.push_back(std::move(task));
                arrived_.notify_one();
                return;
            }
        }
        loop_(std::move(task));
    };
}

void StoreCallbacks::runUntil(const std::function<void()>& start, const std::function<bool()>& finished,
                              std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    start();
    while (!finished()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // The predicate is tested first, so tasks already queued still run after the deadline;
            // only an empty queue ends the wait.
            if (!arrived_.wait_until(lock, deadline, [this] { return !held_.empty(); })) break;
            task = std::move(held_.front());
            held_.pop_front();
        }
        // Runs unlocked, because a task may post another and mutex_ is not recursive.
        task();
    }
    // Tasks still queued when the wait ends go to the event loop instead of being lost.
    std::deque<std::function<void()>> late;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        late.swap(held_);
    }
    for (auto& task : late) loop_(std::move(task));
}

}  // namespace tembrel::app
