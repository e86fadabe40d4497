#include "host/save/file_system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tembrel::host {

std::string systemMessage(int errorNumber) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text;
}

namespace {

class PosixFileSystem final : public FileSystem {
public:
    FileHandle createExclusive(const std::filesystem::path& path, std::string& error) override {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) error = systemMessage(errno);
        return fd;
    }

    std::optional<std::string> writeAll(FileHandle file, std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(file, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return systemMessage(errno);
            }
            if (n == 0) return systemMessage(EIO);
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    std::optional<std::string> flush(FileHandle file) override {
        if (::fsync(file) != 0) return systemMessage(errno);
        return std::nullopt;
    }

    void close(FileHandle file) override {
        // Linux releases the descriptor even when close reports EINTR: never retry.
        ::close(file);
    }

    std::optional<std::string> renameOver(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return systemMessage(errno);
        // Make the new directory entry durable too; the data already is, and a
        // folder that refuses fsync has still got the file.
        std::filesystem::path folder = to.parent_path();
        int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return std::nullopt;
    }

    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }
};

}  // namespace

FileSystem& nativeFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace tembrel::host
