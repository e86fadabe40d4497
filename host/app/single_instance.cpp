#include "host/app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "composer/mcp/agent_socket.h"

namespace tembrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// A request is "show" or "open" and a path, each ended by a NUL; the answer
// is one line.
constexpr std::string_view SHOW = "show";
constexpr std::string_view OPEN = "open";
constexpr std::string_view ACCEPTED = "ok\n";
constexpr std::string_view CLOSING = "closing\n";
constexpr qsizetype MAX_REQUEST = 64 * 1024;
// How long a later start may take to say what it wants.
constexpr int REQUEST_MS = 2000;
// How long a composer that says it is closing may take to end.
constexpr std::chrono::milliseconds CLOSING_BOUND{5000};
constexpr std::chrono::milliseconds RETRY{50};

std::string socketName() { return instanceSocketName(getpid()); }

// The socket path the lock file names, or nothing while it names none yet.
std::optional<std::string> namedSocket(int fd) {
    char buffer[4096];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0 || text[0] != '/') return std::nullopt;
    return std::string(text.substr(0, end));
}

// Waits until `fd` is ready for `events` or `deadline` has passed.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

enum class Answer { Accepted, Closing, None };

// Hands the request to the composer listening at `path`; waits for its
// answer until `deadline`.
Answer ask(const std::string& path, const SingleInstance::Request& request, Clock::time_point deadline) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return Answer::None;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking throughout: a composer that has stopped still has a
    // listening socket, whose queue may be full.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Answer::None;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Answer::None;
    // The folder is private; the one answering must be this user all the same.
    if (!peerIsSameUser(fd)) return Answer::None;
    std::string message;
    if (request) {
        message.append(OPEN).push_back('\0');
        message.append(QFile::encodeName(*request).toStdString()).push_back('\0');
    } else {
        message.append(SHOW).push_back('\0');
    }
    for (std::string_view rest = message; !rest.empty();) {
        const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && errno == EAGAIN && ready(fd, POLLOUT, deadline)) continue;
        else return Answer::None;
    }
    std::string got;
    while (got.find('\n') == std::string::npos && got.size() < 64) {
        char buffer[64];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && errno == EAGAIN && ready(fd, POLLIN, deadline)) continue;
        else return Answer::None;
    }
    if (got == ACCEPTED) return Answer::Accepted;
    if (got == CLOSING) return Answer::Closing;
    return Answer::None;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    delete server_;
    // Closing the file lets the lock go; the next start takes it.
    if (lock_ >= 0) close(lock_);
}

QString SingleInstance::socketPath() const { return server_ ? server_->fullServerName() : QString(); }

SingleInstance::Claim SingleInstance::claim(const Request& request, std::chrono::milliseconds bound) {
    Clock::time_point deadline = Clock::now() + bound;
    bool closingSeen = false;
    for (;;) {
        std::optional<std::string> named;
        switch (tryLock(named)) {
            case Lock::Taken: listen(); return Claim::Ours;
            case Lock::Unusable:
                std::fprintf(stderr, "Another start could use this data folder too: %s: %s\n",
                             (dataFolder_ / LOCK_FILE).c_str(), std::strerror(errno));
                return Claim::Unguarded;
            case Lock::Held: break;
        }
        // Until the holder names its socket it is still starting.
        if (named) {
            switch (ask(*named, request, deadline)) {
                case Answer::Accepted: return Claim::HandedOver;
                case Answer::Closing:
                    // It ends within its close path's bound; then the lock is free.
                    if (!closingSeen) deadline = std::max(deadline, Clock::now() + CLOSING_BOUND);
                    closingSeen = true;
                    break;
                case Answer::None: break;
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Claim::Unanswered;
        std::this_thread::sleep_for(std::min<Clock::duration>(RETRY, deadline - now));
    }
}

SingleInstance::Lock SingleInstance::tryLock(std::optional<std::string>& named) {
    const std::filesystem::path file = dataFolder_ / LOCK_FILE;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Lock::Unusable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_ = fd;
        return Lock::Taken;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) named = namedSocket(fd);
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Lock::Held : Lock::Unusable;
}

void SingleInstance::listen() {
    // What the last holder named is stale now: it ended without closing.
    if (const auto old = namedSocket(lock_)) {
        struct stat st {};
        const std::filesystem::path path(*old);
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            path.filename().string().rfind("tembrel-instance-", 0) == 0)
            unlink(path.c_str());
    }
    if (ftruncate(lock_, 0) != 0) return;
    // The agents' private folder, else one in the data folder.
    std::filesystem::path folder = agentSocketFolder();
    try {
        prepareAgentSocketFolder(folder);
    } catch (const std::exception&) {
        folder = dataFolder_ / "run";
        try {
            prepareAgentSocketFolder(folder);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Later starts cannot reach this composer: %s\n", e.what());
            return;
        }
    }
    const QString path = QFile::decodeName((folder / socketName()).c_str());
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        std::fprintf(stderr, "Later starts cannot reach this composer: %s: %s\n", qPrintable(path),
                     qPrintable(server->errorString()));
        delete server;
        return;
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    const std::string line = QFile::encodeName(path).toStdString() + "\n";
    if (pwrite(lock_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "Later starts cannot reach this composer: %s\n", std::strerror(errno));
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        // A start that never finishes its request is let go.
        QTimer::singleShot(REQUEST_MS, socket, [socket] { socket->abort(); });
        auto got = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, got] {
            *got += socket->readAll();
            answer(socket, *got);
        });
    }
}

void SingleInstance::answer(QLocalSocket* socket, const QByteArray& got) {
    const qsizetype end = got.indexOf('\0');
    std::optional<Request> request;
    bool bad = end < 0 && got.size() > MAX_REQUEST;
    if (end >= 0) {
        const QByteArray verb = got.left(end);
        if (verb == SHOW.data() && got.size() == end + 1) {
            request = Request{};
        } else if (verb == OPEN.data()) {
            const qsizetype pathEnd = got.indexOf('\0', end + 1);
            if (pathEnd > end + 1 && pathEnd == got.size() - 1)
                request = Request{QFile::decodeName(got.mid(end + 1, pathEnd - end - 1))};
            else bad = pathEnd >= 0 || got.size() > MAX_REQUEST;
        } else {
            bad = true;
        }
    }
    if (bad) socket->abort();
    if (!request) return;
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const bool accepted = serve_ && serve_(*request);
    const std::string_view reply = accepted ? ACCEPTED : CLOSING;
    socket->write(reply.data(), static_cast<qint64>(reply.size()));
    socket->disconnectFromServer();
}

}  // namespace tembrel::app
