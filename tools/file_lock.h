#pragma once
// One writer of a project file at a time among the processes that agree to
// it (every `tembrel-cli mcp`): an advisory lock on ".NAME.lock" beside the
// file, held from reading the file to renaming the new one over it, so no
// write is made from a copy another writer has since replaced.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tembrel::cli {

struct LockFailure {
    bool busy;           // another writer held it for the whole wait
    std::string detail;  // otherwise: the lock file and the system's reason
};

// The lock file of `file`: beside the file at the end of its symbolic
// links, so every name of it shares one lock. It is never removed: a writer
// that removed it could leave one waiting on a file no one else would lock.
std::filesystem::path writerLockPath(const std::filesystem::path& file);

class WriterLock {
public:
    WriterLock() = default;
    ~WriterLock() { release(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Waits at most `bound` for the lock. Blocks the calling thread; uses
    // SIGALRM on it while it waits.
    std::optional<LockFailure> acquire(const std::filesystem::path& file, std::chrono::milliseconds bound);
    void release() noexcept;

private:
    int fd_ = -1;
};

}  // namespace tembrel::cli
