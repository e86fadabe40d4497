#pragma once
// A small file system that only one child process sees: where a test wants
// a full disk without filling the machine's. The child mounts a tmpfs in a
// mount namespace of its own (as root, or as root of a user namespace).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace tembrel::testing {

namespace tmpfs_detail {

inline void writeText(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

inline std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace tmpfs_detail

// Runs `scenario` in a child with a tmpfs of `megabytes` mounted on `where`,
// visible only to the child. Answers the scenario's report, or "SKIP: why".
inline std::string inPrivateTmpfs(const std::filesystem::path& where, int megabytes,
                                  const std::function<std::string()>& scenario) {
    using tmpfs_detail::writeText;
    int report[2];
    if (::pipe(report) != 0) return "SKIP: no pipe";
    pid_t child = ::fork();
    if (child < 0) return "SKIP: no fork";
    if (child == 0) {
        ::close(report[0]);
        auto skip = [&](const std::string& why) {
            writeText(report[1], "SKIP: " + why + ": " + std::strerror(errno));
            ::_exit(0);
        };
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not privileged here: a user namespace makes us root of our own mounts.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) skip("cannot make a private mount namespace");
            auto put = [](const char* file, const std::string& text) {
                int fd = ::open(file, O_WRONLY);
                if (fd >= 0) {
                    writeText(fd, text);
                    ::close(fd);
                }
            };
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("cannot make mounts private");
        std::string options = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) skip("cannot mount a tmpfs");
        writeText(report[1], scenario());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text = tmpfs_detail::readAll(report[0]);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child ended abnormally";
    return text;
}

}  // namespace tembrel::testing
