#include "host/mcp/agent_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "composer/mcp/agent_socket.h"
#include "composer/mcp/mcp_session.h"

namespace tembrel::app {

namespace {

// One agent's connection: its bytes cut into lines, each answered in turn.
class Connection : public QObject {
public:
    Connection(QLocalSocket* socket, std::unique_ptr<McpSession> session, int idleMs, std::function<void()> gone)
        : QObject(socket), socket_(socket), session_(std::move(session)), gone_(std::move(gone)) {
        idle_.setSingleShot(true);
        idle_.setInterval(idleMs);
        connect(&idle_, &QTimer::timeout, socket_, &QLocalSocket::abort);
        connect(socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket_, &QLocalSocket::disconnected, socket_, &QObject::deleteLater);
        idle_.start();
    }
    ~Connection() override {
        if (gone_) gone_();
    }

private:
    void read() {
        idle_.start();
        const QByteArray bytes = socket_->readAll();
        const bool ok = reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                     [this](std::string_view line) {
                                         if (socket_->state() != QLocalSocket::ConnectedState) return;
                                         if (auto reply = session_->handle(line)) {
                                             reply->push_back('\n');
                                             socket_->write(reply->data(), static_cast<qint64>(reply->size()));
                                             // Out now: a client that has stopped sending may close
                                             // as soon as it has its answers.
                                             socket_->flush();
                                         }
                                     });
        // A message past the limit: nothing of it is read, the line closes.
        if (!ok) socket_->abort();
    }

    QLocalSocket* socket_;
    std::unique_ptr<McpSession> session_;
    McpLineReader reader_;
    QTimer idle_;
    std::function<void()> gone_;
};

}  // namespace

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
        // Another user, or one connection too many: closed before a byte is read.
        if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor())) || open_ >= limits_.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        new Connection(socket, session_(), limits_.idleMs, [this] { --open_; });
    }
}

}  // namespace tembrel::app
