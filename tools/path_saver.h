#pragma once
// The composer's file save, for the command line: the bytes go to a new
// file beside the destination, are flushed to the disk, and replace the
// destination by a rename, so a failed or interrupted write never leaves
// half a file under the name.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "composer/model/helpers.h"
#include "composer/ops/composer_ports.h"

namespace tembrel::cli {

struct PathSaver : FileSaver {
    std::filesystem::path out;
    bool written = false;
    void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string&, const std::string&,
                      DoneFn done) override {
        written = false;
        const auto folder = out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path();
        const auto tmp = folder / (".tembrel-" + uid() + ".tmp");
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return done(tmp.string() + ": " + std::strerror(errno));
        const char* at = bytes->data();
        std::size_t left = bytes->size();
        int error = 0;
        while (left > 0 && error == 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error = n < 0 ? errno : EIO;
            else at += n, left -= static_cast<std::size_t>(n);
        }
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(tmp.c_str(), out.c_str()) != 0) error = errno;
        if (error != 0) {
            ::unlink(tmp.c_str());
            return done(out.string() + ": " + std::strerror(error));
        }
        // The rename itself is on the disk once the folder is.
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        written = true;
        done(std::nullopt);
    }
};

}  // namespace tembrel::cli
