#include "composer/format/project_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/big_buffer.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "composer/util/utf16.h"

namespace tembrel {

JsonDocument parseProjectText(std::string bytes) {
    decodeUtf8TextInPlace(bytes);
    return parseUtf8Json(std::move(bytes));
}

namespace {

[[noreturn]] void systemError(const std::filesystem::path& path, int err) {
    std::string message = path.string() + ": " + std::strerror(err);
    throw UserError(message);
}

}  // namespace

std::string readProjectFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) systemError(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) systemError(path, errno);
    if (S_ISDIR(info.st_mode)) systemError(path, EISDIR);
    // The size of the open file, so a file that changes between the check
    // and the read cannot slip past the limit.
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) systemError(path, errno);
    if (static_cast<std::uintmax_t>(size) > MAX_PROJECT_FILE_BYTES) throw UserError(tr("Proyek terlalu besar. Maksimal 85 MB."));
    if (::lseek(fd, 0, SEEK_SET) < 0) systemError(path, errno);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size) + 16);  // the parser's scan pads (see parseJson)
    adviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) systemError(path, errno);
        if (n == 0) break;  // the file shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace tembrel
