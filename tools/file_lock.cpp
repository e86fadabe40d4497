#include "tools/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "composer/i18n/i18n.h"

namespace tembrel::cli {

namespace {

using Clock = std::chrono::steady_clock;

void interruptWait(int) {}

// flock(LOCK_EX) until `deadline`: 0, ETIMEDOUT or the error. The wait is
// the kernel's, so a freed lock goes to a waiter at once, as a retry now
// and then would not; a timer interrupts it every 20 ms to look at the
// clock. One alarm at the deadline could ring before the wait began and
// leave it waiting for ever.
int lockBefore(int fd, Clock::time_point deadline) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    if (Clock::now() >= deadline) return ETIMEDOUT;

    struct sigaction wake {}, before {};
    wake.sa_handler = interruptWait;  // no SA_RESTART: the ring ends the wait
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGALRM, &wake, &before);
    sigset_t alarm, mask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, &mask);

    int error = 0;
    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;  // this thread, not any of the process's
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = ::gettid();
    timer_t timer {};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        error = errno;
    } else {
        const itimerspec every{{0, 20'000'000}, {0, 20'000'000}};
        ::timer_settime(timer, 0, &every, nullptr);
        for (error = ETIMEDOUT; Clock::now() < deadline;) {
            if (::flock(fd, LOCK_EX) == 0) {
                error = 0;
                break;
            }
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        ::timer_delete(timer);
    }
    // Ignoring SIGALRM drops a ring still pending before the old action is back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGALRM, &ignore, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return error;
}

}  // namespace

std::filesystem::path writerLockPath(const std::filesystem::path& file) {
    std::error_code failed;
    std::filesystem::path target = std::filesystem::weakly_canonical(file, failed);
    if (failed) target = file;
    return target.parent_path() / ("." + target.filename().string() + ".lock");
}

std::optional<LockFailure> WriterLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    release();
    const auto deadline = Clock::now() + bound;
    const std::filesystem::path lock = writerLockPath(file);
    auto failure = [&](int error) { return LockFailure{false, lock.string() + ": " + systemMessage(error)}; };
    for (;;) {
        int fd;
        do {
            fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return failure(errno);
        if (const int error = lockBefore(fd, deadline)) {
            ::close(fd);
            if (error == ETIMEDOUT) return LockFailure{true, {}};
            return failure(error);
        }
        // Ours only if the name still leads to it: a lock file removed by
        // hand while this one waited is no longer the one others take.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            return std::nullopt;
        }
        ::close(fd);
        if (Clock::now() >= deadline) return LockFailure{true, {}};
    }
}

std::optional<LockFailure> WriterLock::acquireFolder(const std::filesystem::path& folder,
                                                    std::chrono::milliseconds bound) {
    release();
    const auto deadline = Clock::now() + bound;
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return LockFailure{false, folder.string() + ": " + systemMessage(errno)};
    if (const int error = lockBefore(fd, deadline)) {
        ::close(fd);
        if (error == ETIMEDOUT) return LockFailure{true, {}};
        return LockFailure{false, folder.string() + ": " + systemMessage(error)};
    }
    fd_ = fd;
    return std::nullopt;
}

void WriterLock::release() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor of the open file frees its lock
    fd_ = -1;
}

std::string lockFailureMessage(std::string_view lang, const std::string& file, const LockFailure& failure) {
    return failure.busy ? trIn(lang, "{file} sedang disimpan oleh program lain. Perubahan ini tidak disimpan; coba lagi.",
                               {{"file", file}})
                        : trIn(lang, "Gagal menyimpan: {error}", {{"error", failure.detail}});
}

std::optional<std::string> lockForReplacing(WriterLock& lock, const std::filesystem::path& out, std::string_view lang) {
    struct stat st {};
    if (out == "-" || ::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (auto failed = lock.acquire(out, WRITER_WAIT)) return lockFailureMessage(lang, out.string(), *failed);
    return std::nullopt;
}

}  // namespace tembrel::cli
