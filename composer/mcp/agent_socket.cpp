/*
 * Turns process ids into socket file names and back, so the folder's listing alone tells which
 * composers run and which are still starting. Both scans parse the pid out of each name and ask
 * the system whether that process exists; a folder that cannot be opened gives an empty list. The
 * folder's path is only computed at first, and preparing it is a separate step that creates it or
 * refuses it by throwing.
 */
#include "composer/mcp/agent_socket.h"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <stdexcept>

namespace tembrel {

namespace {

// An empty HOME counts as unset; the password database is asked next.
std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

[[noreturn]] void refuse(const std::filesystem::path& folder, const std::string& reason) {
    throw std::runtime_error("Cannot use " + folder.string() + ": " + reason);
}

}  // namespace

std::filesystem::path agentSocketFolder() {
    // A relative value is ignored, as it would name a different folder for each working directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime) / "tembrel";
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path base = data && *data == '/' ? std::filesystem::path(data) : home() / ".local/share";
    return base / "dostavel.tembrel" / "run";
}

void prepareAgentSocketFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // An error here is not reported by itself: without the parent, the mkdir below fails and gives
    // the reason.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // The mode is given at creation, so the folder is never open to others, even briefly. One that
    // already exists goes on to the checks below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) refuse(folder, std::strerror(errno));
    // lstat: a symbolic link planted in its place must not lead elsewhere.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) refuse(folder, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) refuse(folder, "not a folder");
    if (st.st_uid != getuid()) refuse(folder, "owned by another user");
    // Comes after the owner check, as root could otherwise change another user's folder. 0755 &
    // 077 leaves 055, so the mode is reset; 0700 leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) refuse(folder, std::strerror(errno));
}

std::string agentSocketName(pid_t pid) { return "tembrel-" + std::to_string(pid) + ".sock"; }

std::vector<std::filesystem::path> runningComposerSockets(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // 14 is the prefix (8), one digit and ".sock" (5), as in "tembrel-7.sock".
        if (name.rfind("tembrel-", 0) != 0 || name.size() < 14 || name.substr(name.size() - 5) != ".sock") continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 8, &end, 10);
        // "tembrel-instance-12.sock" also passes the prefix test, but no digits follow it, so
        // strtol gives 0 and it is dropped here. Zero and negative pids must not reach kill, which
        // takes them as process groups.
        if (pid <= 0 || std::string_view(end) != ".sock" || !entry.is_socket(ec)) continue;
        // Signal 0 only probes. EPERM still means a live process, so ESRCH alone marks a leftover.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove(entry.path(), ec);
            continue;
        }
        found.emplace_back(entry.last_write_time(ec), entry.path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::string instanceSocketName(pid_t pid) { return "tembrel-instance-" + std::to_string(pid) + ".sock"; }

std::vector<pid_t> startingComposers(const std::filesystem::path& folder) {
    constexpr std::string_view PREFIX = "tembrel-instance-";
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(PREFIX)) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + PREFIX.size(), &end, 10);
        if (pid <= 0 || std::string_view(end) != ".sock" || !entry.is_socket(ec)) continue;
        // A leftover is skipped here, not removed.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
        if (!std::filesystem::exists(folder / agentSocketName(static_cast<pid_t>(pid)), ec))
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

bool peerIsSameUser(int socketFd) {
    // The kernel fills this in, not the peer; a failed query answers false.
    ucred peer {};
    socklen_t size = sizeof peer;
    return getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == getuid();
}

}  // namespace tembrel
