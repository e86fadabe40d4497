#pragma once
// The program in a process of its own, as the desktop starts it, and an
// agent's calls to it. Processes are started and waited for by hand: a
// QProcess learns of its child's end only from an event loop, which a test
// between runs of the program does not have, or by blocking, which would
// stall a program running in the test's process meanwhile.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "composer/format/json.h"
#include "composer/mcp/agent_socket.h"

extern char** environ;

namespace tembrel::app::testing {

class ComposerProcess {
public:
    ComposerProcess() = default;
    ComposerProcess(const ComposerProcess&) = delete;
    ComposerProcess& operator=(const ComposerProcess&) = delete;
    ~ComposerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the program with `args` in `folder`, standard error to a file
    // there, the environment this process has plus `env` ("NAME=value").
    bool start(const QStringList& args, const QString& folder, const QStringList& env = {}) {
        err_ = folder + QString("/stderr-%1.txt").arg(++runs_);
        std::vector<QByteArray> words{TEMBREL_EXECUTABLE};
        for (const QString& a : args) words.push_back(QFile::encodeName(a));
        std::vector<QByteArray> vars;
        auto nameOf = [](const QByteArray& v) { return v.left(v.indexOf('=') + 1); };
        for (char** e = environ; *e; ++e) {
            const QByteArray var(*e);
            if (std::none_of(env.begin(), env.end(), [&](const QString& o) { return nameOf(o.toUtf8()) == nameOf(var); }))
                vars.push_back(var);
        }
        for (const QString& v : env) vars.push_back(v.toUtf8());
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        for (auto& v : vars) envp.push_back(v.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(folder).constData());
        posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(err_).constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        clock_.start();
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) pid_ = -1;
        return spawned == 0;
    }

    // The agents' socket, once start-up is done (it opens last).
    QString agentSocket() const {
        return QString::fromStdString((agentSocketFolder() / agentSocketName(pid_)).string());
    }
    bool waitStarted(int ms = 10000) const {
        return QTest::qWaitFor([&] { return QFile::exists(agentSocket()); }, ms);
    }

    void signal(int number) const { ::kill(pid_, number); }

    // Waits, the event loop running, for the process to end. False when it
    // did not within `ms`; then it is killed.
    bool waitEnded(int ms) {
        const bool ended = QTest::qWaitFor([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, ms);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        pid_ = -1;
        elapsed_ = clock_.elapsed();
        return ended;
    }
    int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    int endSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // From the start to its end.
    qint64 elapsedMs() const { return elapsed_; }
    QString standardError() const {
        QFile f(err_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    pid_t pid() const { return pid_; }
    // From now on, for how long it takes to end.
    void restartClock() { clock_.start(); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    int runs_ = 0;
    qint64 elapsed_ = 0;
    QElapsedTimer clock_;
    QString err_;
};

// Sets an environment variable for this process (and the programs it
// starts) while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// One tool call on an agent socket; the text of the result's first content
// item, or an empty string when there was no answer.
inline std::string callTool(const QString& socket, const std::string& name, const std::string& arguments) {
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(3000)) return {};
    s.write(QByteArray::fromStdString(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
                                      R"(","arguments":)" + arguments + "}}\n"));
    QByteArray got;
    while (!got.endsWith('\n') && s.waitForReadyRead(5000)) got += s.readAll();
    if (!got.endsWith('\n')) return {};
    const JsonDocument reply = parseJson(got.trimmed().toStdString());
    const JsonValue content = reply.root()["result"]["content"];
    if (!content.isArray() || content.begin() == content.end()) return {};
    const JsonValue text = (*content.begin())["text"];
    return text.isString() ? std::string(text.string()) : std::string();
}

}  // namespace tembrel::app::testing
