#include "base/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tembrel {

std::string systemMessage(int errorNumber) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text;
}

std::string temporaryFileName() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (ns < 0) throw std::runtime_error("system clock is set before the Unix epoch");
    return ".tembrel-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + ".tmp";
}

int FileSteps::createExclusive(const std::filesystem::path& path, mode_t mode, int& fd) {
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int FileSteps::write(int fd, std::span<const std::byte> bytes, std::size_t& accepted) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    accepted = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0) return errno;
    // A write that takes nothing would loop for ever.
    return n == 0 && !bytes.empty() ? EIO : 0;
}

int FileSteps::flush(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

// Linux releases the descriptor even when close reports EINTR: never retry.
void FileSteps::close(int fd) { ::close(fd); }

int FileSteps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

int FileSteps::flushFolder(const std::filesystem::path& folder) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = ::fsync(dir) != 0 ? errno : 0;
    ::close(dir);
    return error;
}

void FileSteps::remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

FileSteps& nativeFileSteps() {
    static FileSteps steps;
    return steps;
}

namespace {

// The temporary files open in this process, for removeTemporaryFiles. A
// slot's path belongs to whoever moved its state away from Free or Named:
// the writer filling it, or the handler removing it, so no one reads a path
// while another writes it. A slot the handler took is never used again.
enum SlotState : int { Free, Filling, Named, Removing };
struct LiveSlot {
    std::atomic<int> state{Free};
    char path[PATH_MAX]{};
};
// Room for a stem export's 17 open at once (16 tracks and the reverb
// return), and more.
constinit LiveSlot liveSlots[32];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

// Absolute, so a change of folder cannot send the handler elsewhere.
// Answers the slot, or -1 when there is no room.
int nameTemporary(const std::filesystem::path& temporary) {
    std::error_code failed;
    const std::filesystem::path full = std::filesystem::absolute(temporary, failed);
    const std::string& text = (failed ? temporary : full).native();
    if (text.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(liveSlots)); ++i) {
        int expected = Free;
        if (!liveSlots[i].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(liveSlots[i].path, text.c_str(), text.size() + 1);
        liveSlots[i].state.store(Named);
        return i;
    }
    return -1;
}

void forgetTemporary(int& slot) {
    if (slot < 0) return;
    int expected = Named;
    liveSlots[slot].state.compare_exchange_strong(expected, Free);
    slot = -1;
}

std::string notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return systemMessage(EISDIR);
    const char* kind = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}

// The file a write to `path` replaces: `path`, or the end of its chain of
// symbolic links (which may not exist yet). `mode` is the existing file's.
std::optional<std::string> resolveTarget(std::filesystem::path path, std::filesystem::path& target,
                                         std::optional<mode_t>& mode) {
    // As many links as the kernel follows before it answers ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return systemMessage(errno);
            target = path;
            return std::nullopt;
        }
        if (S_ISREG(st.st_mode)) {
            target = path;
            mode = st.st_mode & 07777;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return notRegular(st.st_mode);
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return systemMessage(errno);
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return systemMessage(ELOOP);
}

}  // namespace

std::optional<FileError> AtomicFile::begin(const std::filesystem::path& destination) {
    discard();
    destination_ = destination;
    std::optional<mode_t> existing;
    if (auto refused = resolveTarget(destination, target_, existing)) return FileError{destination, *refused};
    try {
        temporary_ = target_.parent_path() / temporaryFileName();
    } catch (const std::exception& e) {
        return FileError{destination, e.what()};
    }
    // Named before it exists: a signal just after the creation still finds it.
    liveSlot_ = nameTemporary(temporary_);
    int fd = -1;
    if (const int error = steps_.createExclusive(temporary_, existing.value_or(0666), fd)) {
        forgetTemporary(liveSlot_);
        return failure(error);
    }
    fd_ = fd;
    created_ = true;
    // A replaced file keeps its permissions; the umask shaped only new ones.
    if (existing) ::fchmod(fd_, *existing);
    return std::nullopt;
}

std::optional<FileError> AtomicFile::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) return failure(EBADF);
    while (!bytes.empty()) {
        std::size_t accepted = 0;
        const int error = steps_.write(fd_, bytes, accepted);
        if (error == EINTR) continue;
        if (error) return failure(error);
        bytes = bytes.subspan(accepted);
    }
    return std::nullopt;
}

std::optional<FileError> AtomicFile::commit() {
    if (fd_ < 0) return failure(EBADF);
    if (const int error = steps_.flush(fd_)) {
        discard();
        return failure(error);
    }
    steps_.close(fd_);
    fd_ = -1;
    if (const int error = steps_.rename(temporary_, target_)) {
        discard();
        return failure(error);
    }
    created_ = false;
    forgetTemporary(liveSlot_);
    // The rename is durable once the folder is. A folder that refuses fsync
    // has still got the file, so that is not a failure of the save.
    steps_.flushFolder(target_.parent_path());
    return std::nullopt;
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) steps_.close(fd_);
    fd_ = -1;
    if (created_) steps_.remove(temporary_);
    created_ = false;
    forgetTemporary(liveSlot_);
}

void removeTemporaryFiles() noexcept {
    for (LiveSlot& slot : liveSlots) {
        int expected = Named;
        if (slot.state.compare_exchange_strong(expected, Removing)) ::unlink(slot.path);
    }
}

std::optional<FileError> writeFileAtomically(const std::filesystem::path& destination, std::span<const std::byte> bytes,
                                             FileSteps& steps) {
    AtomicFile file(steps);
    if (auto error = file.begin(destination)) return error;
    if (auto error = file.write(bytes)) return error;
    return file.commit();
}

std::optional<FileError> writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name,
                                    FileSteps& steps) {
    while (!bytes.empty()) {
        std::size_t accepted = 0;
        const int error = steps.write(fd, bytes, accepted);
        if (error == EINTR) continue;
        if (error) return FileError{name, systemMessage(error)};
        bytes = bytes.subspan(accepted);
    }
    return std::nullopt;
}

}  // namespace tembrel
