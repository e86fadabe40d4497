#pragma once
// The composer's door for software agents: a local socket that only this
// user can open, speaking the Model Context Protocol one line at a time.
// Everything runs on the UI thread between user events; reading and
// writing go through the event loop and never wait.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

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
        int idleMs = 60'000;
    };
    // `session` makes the conversation of one new connection.
    AgentEndpoint(std::function<std::unique_ptr<McpSession>()> session, Limits limits, QObject* parent = nullptr);
    ~AgentEndpoint() override;

    // Listens at <folder>/tembrel-<pid>.sock. On failure the composer goes
    // on without agents; the reason is returned.
    bool open(const QString& folder, QString* reason);
    QString socketPath() const { return path_; }
    int connections() const { return open_; }

private:
    void accept();

    std::function<std::unique_ptr<McpSession>()> session_;
    Limits limits_;
    QLocalServer* server_ = nullptr;
    QString path_;
    int open_ = 0;
};

}  // namespace tembrel::app
