#pragma once
// One composer per data folder: two would each write the same store, and
// the one that closed last would win. The first to start holds a lock on
// a file in the data folder for its whole life (the kernel lets it go when
// the process ends, however it ends) and listens on a socket that the lock
// file names; a later start hands its project file over that socket and
// ends. A socket left by a composer that was killed is never asked: only a
// held lock says someone is there.

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QByteArray;
class QLocalServer;
class QLocalSocket;

namespace tembrel::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Ours,        // the lock is this process's; later starts are served
        HandedOver,  // a running composer took the request: end, with success
        Unanswered,  // one holds the lock but did not answer within the bound
        Unguarded,   // no lock could be made (the data folder is unusable)
    };

    // A start's request: the project file to open (absolute), if any.
    using Request = std::optional<QString>;
    // Runs on the UI thread for each later start. False while the program
    // is closing: the later start then waits for it to end and starts.
    using Serve = std::function<bool(const Request&)>;

    explicit SingleInstance(std::filesystem::path dataFolder, QObject* parent = nullptr);
    // Stops listening, then lets the lock go.
    ~SingleInstance() override;

    // Takes the data folder, or hands `request` to the composer that has
    // it. Blocks for at most `bound` waiting for an answer (longer only
    // while the other says it is closing). Writes nothing in the data
    // folder but the lock file.
    Claim claim(const Request& request, std::chrono::milliseconds bound);

    // How later starts are answered once claim() said Ours; set before the
    // event loop runs.
    void serve(Serve serve) { serve_ = std::move(serve); }
    QString socketPath() const;

    static constexpr const char* LOCK_FILE = "tembrel.lock";

private:
    enum class Lock { Taken, Held, Unusable };
    // Held: `named` is the socket the lock file names, if it names one yet.
    Lock tryLock(std::optional<std::string>& named);
    void listen();
    void accept();
    void answer(QLocalSocket* socket, const QByteArray& got);

    std::filesystem::path dataFolder_;
    int lock_ = -1;
    QLocalServer* server_ = nullptr;
    Serve serve_;
};

}  // namespace tembrel::app
