#pragma once
// The composer's door for software agents: a local socket that only this
// user can open, speaking the Model Context Protocol one line at a time.
// Everything runs on the UI thread between user events; reading and
// writing go through the event loop and never wait.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;

namespace tembrel {
class McpSession;
}

namespace tembrel::app {

class AgentEndpoint : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int connections = 8;
        // Silence allowed between whole messages.
        int idleMs = 60'000;
        // From a message's first byte to its newline: a client that trickles
        // bytes cannot hold its place for longer.
        int messageMs = 10'000;
        // Replies not yet taken by the client past which nothing more is
        // read from it, until they drain below again...
        std::int64_t queuedBytes = 16 * 1024 * 1024;
        // ...which they must within this time, or the connection closes.
        int drainMs = 30'000;
        // With every place taken, a newcomer takes the place of the
        // connection that has gone longest without a whole message, once
        // that is at least this long.
        int evictAfterMs = 2'000;
    };
    // `session` makes the conversation of one new connection.
    AgentEndpoint(std::function<std::unique_ptr<McpSession>()> session, Limits limits, QObject* parent = nullptr);
    ~AgentEndpoint() override;

    // Listens at <folder>/tembrel-<pid>.sock. On failure the composer goes
    // on without agents; the reason is returned.
    bool open(const QString& folder, QString* reason);
    QString socketPath() const { return path_; }
    int connections() const { return static_cast<int>(live_.size()); }

    class Connection;

private:
    void accept();

    std::function<std::unique_ptr<McpSession>()> session_;
    Limits limits_;
    QLocalServer* server_ = nullptr;
    QString path_;
    std::vector<Connection*> live_;
};

}  // namespace tembrel::app
