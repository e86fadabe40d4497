#include "composer/file/project_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "composer/i18n/i18n.h"
#include "composer/util/error.h"
#include "composer/util/text.h"

namespace tembrel {

JsonDocument parseProjectText(std::string bytes) {
    decodeUtf8TextInPlace(bytes);
    return parseJson(std::move(bytes));
}

namespace {

[[noreturn]] void systemError(const std::filesystem::path& path, int err) {
    std::string message = path.string() + ": " + std::strerror(err);
    throw UserError(message);
}

}  // namespace

std::string readProjectFile(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) systemError(path, errno);
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0) systemError(path, errno);
    if (S_ISDIR(info.st_mode)) systemError(path, EISDIR);
    // The size of the open file, so a file that changes between the check
    // and the read cannot slip past the limit.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) systemError(path, errno);
    long size = std::ftell(file.get());
    if (size < 0) systemError(path, errno);
    if (static_cast<std::uintmax_t>(size) > MAX_PROJECT_FILE_BYTES) throw UserError(tr("Proyek terlalu besar. Maksimal 85 MB."));
    std::rewind(file.get());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size) + 16);  // the parser's scan pads (see parseJson)
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != bytes.size()) {
        if (std::ferror(file.get())) systemError(path, errno ? errno : EIO);
        bytes.resize(got);  // the file shrank meanwhile
    }
    return bytes;
}

}  // namespace tembrel
