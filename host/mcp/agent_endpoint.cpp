#include "host/mcp/agent_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "composer/mcp/agent_socket.h"
#include "composer/mcp/mcp_session.h"

namespace tembrel::app {

namespace {

// Bytes taken from the socket at a time: at most one line each, so reading
// can stop after any reply.
constexpr qint64 CHUNK_BYTES = 64 * 1024;
// What Qt may hold of a connection's unread bytes; past it the kernel's
// buffer fills and the client waits.
constexpr qint64 READ_BUFFER_BYTES = 1024 * 1024;
// The UI thread's share one connection takes before others get theirs.
constexpr qint64 SLICE_MS = 10;

}  // namespace

// One agent's connection: its bytes cut into lines, each answered in turn.
class AgentEndpoint::Connection : public QObject {
public:
    Connection(QLocalSocket* socket, std::unique_ptr<McpSession> session, const Limits& limits,
               std::function<void(Connection*)> gone)
        : QObject(socket), socket_(socket), session_(std::move(session)), limits_(limits), gone_(std::move(gone)) {
        for (QTimer* t : {&idle_, &message_, &drain_}) {
            t->setSingleShot(true);
            connect(t, &QTimer::timeout, this, [this] { close(); });
        }
        idle_.setInterval(limits_.idleMs);
        message_.setInterval(limits_.messageMs);
        drain_.setInterval(limits_.drainMs);
        socket_->setReadBufferSize(READ_BUFFER_BYTES);
        connect(socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket_, &QLocalSocket::bytesWritten, this, [this] { drained(); });
        connect(socket_, &QLocalSocket::disconnected, socket_, &QObject::deleteLater);
        idle_.start();
    }
    ~Connection() override { leave(); }

    // When the connection opened or its last whole message arrived.
    std::chrono::steady_clock::time_point quietSince() const { return quietSince_; }
    void close() {
        leave();
        socket_->abort();
    }

private:
    void leave() {
        for (QTimer* t : {&idle_, &message_, &drain_}) t->stop();
        if (gone_) std::exchange(gone_, nullptr)(this);
    }
    bool open() const { return gone_ && socket_->state() == QLocalSocket::ConnectedState; }

    void read() {
        if (reading_ || paused_) return;
        reading_ = true;
        QElapsedTimer slice;
        slice.start();
        while (open() && socket_->bytesAvailable() > 0) {
            // Replies the client has not taken: nothing more is read until
            // they drain, so a client that never reads costs a bounded queue.
            if (socket_->bytesToWrite() >= limits_.queuedBytes) {
                pause();
                break;
            }
            if (slice.elapsed() >= SLICE_MS) {
                QTimer::singleShot(0, this, [this] { read(); });
                break;
            }
            const QByteArray bytes = socket_->readLine(CHUNK_BYTES);
            bool whole = false;
            const bool ok = reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                         [this, &whole](std::string_view line) {
                                             whole = true;
                                             answer(line);
                                         });
            // A message past the limit: nothing of it is read, the line closes.
            if (!ok) {
                close();
                break;
            }
            if (whole) {
                quietSince_ = std::chrono::steady_clock::now();
                idle_.start();
            }
            // The clock of a message runs from its first byte to its newline.
            if (reader_.pending() == 0) message_.stop();
            else if (!message_.isActive()) message_.start();
        }
        reading_ = false;
    }

    void answer(std::string_view line) {
        if (!open()) return;
        if (auto reply = session_->handle(line)) {
            reply->push_back('\n');
            socket_->write(reply->data(), static_cast<qint64>(reply->size()));
            // Out now: a client that has stopped sending may close as soon
            // as it has its answers.
            socket_->flush();
        }
    }

    // While replies wait, the client's time to send is not running.
    void pause() {
        paused_ = true;
        idle_.stop();
        message_.stop();
        drain_.start();
    }
    void drained() {
        if (!paused_ || !open() || socket_->bytesToWrite() >= limits_.queuedBytes) return;
        paused_ = false;
        drain_.stop();
        idle_.start();
        if (reader_.pending() > 0) message_.start();
        // What arrived meanwhile is already buffered: no readyRead will say so.
        QTimer::singleShot(0, this, [this] { read(); });
    }

    QLocalSocket* socket_;
    std::unique_ptr<McpSession> session_;
    const Limits limits_;
    McpLineReader reader_;
    QTimer idle_, message_, drain_;
    std::chrono::steady_clock::time_point quietSince_ = std::chrono::steady_clock::now();
    bool reading_ = false, paused_ = false;
    std::function<void(Connection*)> gone_;
};

AgentEndpoint::AgentEndpoint(std::function<std::unique_ptr<McpSession>()> session, Limits limits, QObject* parent)
    : QObject(parent), session_(std::move(session)), limits_(limits) {}

AgentEndpoint::~AgentEndpoint() {
    // Closing removes the socket file; the connections go while this lives.
    if (server_) server_->close();
    delete server_;
}

bool AgentEndpoint::open(const QString& folder, QString* reason) {
    try {
        prepareAgentSocketFolder(QFile::encodeName(folder).toStdString());
    } catch (const std::exception& e) {
        if (reason) *reason = QString::fromStdString(e.what());
        return false;
    }
    runningComposerSockets(QFile::encodeName(folder).toStdString());  // clears what ended composers left
    path_ = folder + "/" + QString::fromStdString(agentSocketName(getpid()));
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setMaxPendingConnections(limits_.connections);
    // The folder already keeps others out; the socket says so too.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        if (reason) *reason = path_ + ": " + server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    ::chmod(QFile::encodeName(path_).constData(), 0600);
    connect(server_, &QLocalServer::newConnection, this, &AgentEndpoint::accept);
    return true;
}

void AgentEndpoint::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Another user: closed before a byte is read.
        if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (static_cast<int>(live_.size()) >= limits_.connections) {
            // Every place taken: the one that has gone longest without a
            // whole message gives way, so clients that trickle or hold still
            // cannot keep a working one out; else the newcomer is closed.
            auto quietest = std::min_element(live_.begin(), live_.end(), [](Connection* a, Connection* b) {
                return a->quietSince() < b->quietSince();
            });
            if (quietest == live_.end() ||
                std::chrono::steady_clock::now() - (*quietest)->quietSince() < std::chrono::milliseconds(limits_.evictAfterMs)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            (*quietest)->close();
        }
        live_.push_back(new Connection(socket, session_(), limits_, [this](Connection* gone) {
            live_.erase(std::remove(live_.begin(), live_.end(), gone), live_.end());
        }));
    }
}

}  // namespace tembrel::app
