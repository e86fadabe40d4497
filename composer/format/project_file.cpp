#include "composer/format/project_file.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/big_buffer.h"
#include "composer/format/validate.h"
#include "composer/util/utf16.h"

namespace tembrel {

JsonDocument parseProjectText(std::string bytes) {
    decodeUtf8TextInPlace(bytes);
    return parseUtf8Json(std::move(bytes));
}

namespace {

// The system's words only: the user chose the file and knows its name.
[[noreturn]] void systemError(int err) { throw UserError(std::generic_category().message(err)); }

}  // namespace

std::optional<std::string> readFileUpTo(const std::filesystem::path& path, std::uintmax_t limit) {
    // Non-blocking, so a named pipe is refused below rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) systemError(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) systemError(errno);
    if (S_ISDIR(info.st_mode)) systemError(EISDIR);
    if (!S_ISREG(info.st_mode)) systemError(ENOTSUP);
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit) return std::nullopt;
    // One byte beyond the size tells a file that grew past the limit since
    // it was measured; 16 more are the parser's scan padding (parseUtf8Json),
    // so the text is never copied.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size) + 1 + 16);
    // First touches of 85 MiB in 4 KiB pages cost more than reading the file.
    adviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) systemError(errno);
        if (n == 0) break;  // the end, or the file shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

ProjectFileContents readProjectText(std::string bytes) {
    decodeUtf8TextInPlace(bytes);
    // Members the project does not read are dropped, so they are only
    // checked: a file may hold anything there, and indexing it could take
    // twice the file's size again.
    auto document = std::make_shared<const JsonDocument>(parseUtf8Json(std::move(bytes), PROJECT_MEMBERS));
    const JsonValue root = document->root();
    ProjectFileContents out;
    out.project = validateProject(root);
    const JsonValue samples = root[projectMember("samples")];
    if (samples.isArray()) {
        for (const JsonValue entry : samples) {
            constexpr std::array<std::string_view, 2> NAMES = {"id", "data"};
            const auto [id, data] = entry.members(NAMES);
            if (!entry.isObject() || !id.isString()) continue;
            out.samples.push_back({std::string(id.string()),
                                   data.isString() ? std::optional<std::string_view>(data.string()) : std::nullopt});
        }
    }
    out.document = std::move(document);
    return out;
}

ProjectFileContents readProjectFile(const std::filesystem::path& path) {
    std::optional<std::string> bytes = readFileUpTo(path, MAX_PROJECT_FILE_BYTES);
    if (!bytes) throw ProjectFileTooLarge();
    return readProjectText(std::move(*bytes));
}

}  // namespace tembrel
