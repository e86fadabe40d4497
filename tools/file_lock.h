#pragma once
// One writer of a project file at a time among the processes that agree to
// it (every `tembrel-cli mcp`): an advisory lock on ".NAME.lock" beside the
// file, held from reading the file to renaming the new one over it, so no
// write is made from a copy another writer has since replaced.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tembrel::cli {

struct LockFailure {
    bool busy;           // another writer held it for the whole wait
    std::string detail;  // otherwise: the lock file and the system's reason
};

// The lock file of `file`: beside the file at the end of its symbolic
// links, so every name of it shares one lock. It is never removed: a writer
// that removed it could leave one waiting on a file no one else would lock.
std::filesystem::path writerLockPath(const std::filesystem::path& file);

// How long a write waits for another writer of the file by default.
inline constexpr std::chrono::seconds WRITER_WAIT{30};

class WriterLock {
public:
    WriterLock() = default;
    ~WriterLock() { release(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Waits at most `bound` for the lock. Blocks the calling thread; uses
    // SIGALRM on it while it waits.
    std::optional<LockFailure> acquire(const std::filesystem::path& file, std::chrono::milliseconds bound);
    // The same on a folder itself (no lock file): for a set of files written
    // into it together, as the stems of one render.
    std::optional<LockFailure> acquireFolder(const std::filesystem::path& folder, std::chrono::milliseconds bound);
    void release() noexcept;

private:
    int fd_ = -1;
};

// What the person reads when the lock of `file` was not had, in `lang`.
std::string lockFailureMessage(std::string_view lang, const std::string& file, const LockFailure& failure);

// For a command that replaces a project file outside `mcp` (import, pack,
// demo): the lock of `out` until the lock goes, so an `mcp` halfway through
// its own write of that file does not rename its older copy over the new
// one afterwards. Standard output, a folder and a file that does not exist
// yet need none: no `mcp` serves them. Answers the message when it was not
// had.
std::optional<std::string> lockForReplacing(WriterLock& lock, const std::filesystem::path& out, std::string_view lang);

}  // namespace tembrel::cli
