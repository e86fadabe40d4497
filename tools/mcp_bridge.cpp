// tembrel-mcp: what an agent launches as its stdio server. It connects to
// the running composer's socket and relays lines both ways, so the agent
// works on the project the person has open.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "composer/format/json.h"
#include "composer/mcp/agent_socket.h"
#include "composer/mcp/mcp_session.h"

namespace {

constexpr const char* NOT_RUNNING = "Tembrel is not running. Start it first.";
constexpr const char* STARTING = "Tembrel is still starting (restoring the stored project). Try again in a moment.";
// How long a composer that is starting may take to open the agents' socket.
constexpr auto START_WAIT = std::chrono::seconds(10);

constexpr const char* HELP =
    "usage: tembrel-mcp [--pid PID | --socket PATH] [--list]\n"
    "\n"
    "Serves the running composer's agent tools over standard input and\n"
    "output (the Model Context Protocol), for an agent to launch.\n"
    "\n"
    "  --pid PID      the composer with this process id, when several run\n"
    "  --socket PATH  the socket to use (default: the newest composer's)\n"
    "  --list         print the running composers' sockets and exit\n"
    "  --version      print the version and exit\n";

int connectTo(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// With no composer to talk to, the agent still gets an answer it can show:
// every request is refused with the reason, then the bridge ends.
int answerNotRunning(const char* reason) {
    std::fprintf(stderr, "tembrel-mcp: %s\n", reason);
    tembrel::McpLineReader reader;
    char buffer[65536];
    bool answered = false;
    while (!answered) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const bool ok = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view line) {
            if (answered) return;
            if (auto reply = tembrel::mcpRefusal(line, -32000, reason)) {
                reply->push_back('\n');
                writeAll(STDOUT_FILENO, reply->data(), reply->size());
                answered = true;
            }
        });
        if (!ok) break;
    }
    return 1;
}

// A composer that has started but is still restoring opens the agents'
// socket only afterwards: the agent's first call waits for it (bounded)
// rather than hearing that none runs. -1 when none opened in time; then
// `starting` says whether one was starting.
int connectOnceStarted(const std::filesystem::path& folder, std::optional<long> pid, bool& starting) {
    const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
    bool told = false;
    for (;;) {
        std::vector<pid_t> waiting = tembrel::startingComposers(folder);
        if (pid) std::erase_if(waiting, [&](pid_t p) { return p != *pid; });
        starting = !waiting.empty();
        // Its agents' socket may have opened since the list was read.
        const auto sockets = tembrel::runningComposerSockets(folder);
        for (const auto& s : sockets) {
            if (pid && s.filename() != tembrel::agentSocketName(static_cast<pid_t>(*pid))) continue;
            if (const int fd = connectTo(s.string()); fd >= 0) return fd;
        }
        if (!starting || std::chrono::steady_clock::now() >= deadline) return -1;
        if (!std::exchange(told, true)) std::fprintf(stderr, "tembrel-mcp: Tembrel is starting; waiting for it.\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A request waits for its answer; a notification or an answer of the
// client's own does not.
bool isRequest(std::string_view line) {
    try {
        const tembrel::JsonDocument doc = tembrel::parseJson(std::string(line));
        return doc.root().isObject() && !doc.root()["method"].missing() && !doc.root()["id"].missing();
    } catch (const std::exception&) {
        return true;  // answered with a parse error
    }
}
bool isAnswer(std::string_view line) {
    try {
        const tembrel::JsonDocument doc = tembrel::parseJson(std::string(line));
        return doc.root().isObject() && doc.root()["method"].missing();
    } catch (const std::exception&) {
        return false;
    }
}

// Copies both ways until the composer closes its end, or the agent has
// closed its input and every request it sent has been answered.
int relay(int composer) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {composer, POLLIN, 0}};
    char buffer[65536];
    bool inputOpen = true;
    long waiting = 0;
    tembrel::McpLineReader requests, answers;
    for (;;) {
        if (!inputOpen && waiting <= 0) return 0;
        fds[0].fd = inputOpen ? STDIN_FILENO : -1;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(composer, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return inputOpen || waiting > 0 ? 1 : 0;  // the composer went away mid-conversation
            if (!writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n))) return 1;
            answers.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view line) {
                if (isAnswer(line)) --waiting;
            });
        }
        if (inputOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                inputOpen = false;
                continue;
            }
            if (!writeAll(composer, buffer, static_cast<std::size_t>(n))) return 1;
            // Past the size limit the composer closes the line; counting stops too.
            requests.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view line) {
                if (isRequest(line)) ++waiting;
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::optional<std::string> socketPath;
    std::optional<long> pid;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(HELP, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tembrel-mcp %s\n", TEMBREL_VERSION);
            return 0;
        }
        if (arg == "--list") {
            list = true;
        } else if ((arg == "--socket" || arg == "--pid") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--socket") {
                socketPath = value;
            } else {
                char* end = nullptr;
                pid = std::strtol(value, &end, 10);
                if (*end || *pid <= 0) {
                    std::fprintf(stderr, "tembrel-mcp: not a process id: %s\n\n%s", value, HELP);
                    return 2;
                }
            }
        } else {
            std::fprintf(stderr, "tembrel-mcp: unknown option: %s\n\n%s", argv[i], HELP);
            return 2;
        }
    }
    if (!socketPath) {
        if (const char* env = std::getenv("TEMBREL_SOCKET"); env && *env) socketPath = env;
    }

    const auto folder = tembrel::agentSocketFolder();
    if (list) {
        for (const auto& s : tembrel::runningComposerSockets(folder)) std::printf("%s\n", s.c_str());
        return 0;
    }
    int composer = -1;
    bool starting = false;
    if (socketPath) {
        composer = connectTo(*socketPath);
    } else {
        composer = connectOnceStarted(folder, pid, starting);
    }
    if (composer < 0) return answerNotRunning(starting ? STARTING : NOT_RUNNING);
    const int code = relay(composer);
    close(composer);
    return code;
}
