#pragma once
// Where a running composer listens for agents, and who may connect: a
// folder only its user can enter, one socket per composer in it, and the
// peer's user checked on every connection.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tembrel {

// $XDG_RUNTIME_DIR/tembrel, else <data folder>/run ($XDG_DATA_HOME, else
// ~/.local/share, then dostavel.tembrel). Not created.
std::filesystem::path agentSocketFolder();

// Makes the folder (mode 0700) or checks the one there: it must be a real
// folder owned by this user; a group or world bit is taken away. Throws
// std::runtime_error naming the folder and the reason otherwise (for the
// log: the person is never shown it).
void prepareAgentSocketFolder(const std::filesystem::path& folder);

// "tembrel-<pid>.sock"
std::string agentSocketName(pid_t pid);

// The sockets of composers that are running, newest first. Sockets left by
// composers that have ended are removed on the way.
std::vector<std::filesystem::path> runningComposerSockets(const std::filesystem::path& folder);

// "tembrel-instance-<pid>.sock": where a composer takes later starts on its
// data folder, open from before its restore.
std::string instanceSocketName(pid_t pid);

// Composers with their socket for later starts in `folder` but none for
// agents yet: still starting (restoring the stored project).
std::vector<pid_t> startingComposers(const std::filesystem::path& folder);

// True when the process at the other end of a connected local socket runs
// as this process's user.
bool peerIsSameUser(int socketFd);

}  // namespace tembrel
