#pragma once
// Every file the program writes goes through AtomicFile: the bytes go to a
// new file beside the one they replace, are flushed to the disk and renamed
// over it, so a crash, a kill or a full disk leaves the old file or the new
// one under the name, never half of either. A signal handler can remove the
// temporary files still open (removeTemporaryFiles).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tembrel {

// The operating system's description of an error number.
std::string systemMessage(int errorNumber);

// ".tembrel-<pid>-<ns since the epoch>.tmp"; throws std::runtime_error when
// the clock reads before 1970.
std::string temporaryFileName();

// A failed write: the path the caller named and why, in the system's words
// where the system refused.
struct FileError {
    std::filesystem::path path;
    std::string reason;
    std::string message() const { return path.string() + ": " + reason; }
};

// The system calls a write is made of. Each answers 0 or an errno value.
// Virtual so that a test can fail, or stop the process at, any one of them.
class FileSteps {
public:
    virtual ~FileSteps() = default;
    virtual int createExclusive(const std::filesystem::path& path, mode_t mode, int& fd);
    // One write(2): `accepted` may be less than the span.
    virtual int write(int fd, std::span<const std::byte> bytes, std::size_t& accepted);
    virtual int flush(int fd);
    virtual void close(int fd);
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual int flushFolder(const std::filesystem::path& folder);
    virtual void remove(const std::filesystem::path& path);
};

FileSteps& nativeFileSteps();

class AtomicFile {
public:
    explicit AtomicFile(FileSteps& steps = nativeFileSteps()) : steps_(steps) {}
    // An open file that was never committed is removed.
    ~AtomicFile() { discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside the file `destination` names: the
    // destination itself, or the file at the end of its chain of symbolic
    // links. A destination that exists and is not a regular file is refused.
    std::optional<FileError> begin(const std::filesystem::path& destination);
    std::optional<FileError> write(std::span<const std::byte> bytes);
    // Flush, close, rename over the target, flush the folder. On failure the
    // temporary file is gone and the target as it was.
    std::optional<FileError> commit();
    // Closes and removes the temporary file; nothing when none is open.
    void discard() noexcept;

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    FileError failure(int errorNumber) const { return {destination_, systemMessage(errorNumber)}; }

    FileSteps& steps_;
    std::filesystem::path destination_, target_, temporary_;
    int fd_ = -1;
    bool created_ = false;  // temporary_ exists and is ours to remove
    int liveSlot_ = -1;     // where removeTemporaryFiles finds temporary_
};

// Removes the temporary file of every AtomicFile open in this process, for
// the handler of a signal that ends it: async-signal-safe, from any thread.
// Those files can no longer be committed. A file whose creation is under way
// on another thread at that instant may stay, and so may the temporaries
// beyond the first 32 open at once.
void removeTemporaryFiles() noexcept;

// begin, write, commit.
std::optional<FileError> writeFileAtomically(const std::filesystem::path& destination, std::span<const std::byte> bytes,
                                             FileSteps& steps = nativeFileSteps());

// Every byte to an open descriptor (standard output for `--out -`), retrying
// short and interrupted writes; `name` is what a failure is reported as.
std::optional<FileError> writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name,
                                    FileSteps& steps = nativeFileSteps());

}  // namespace tembrel
