// The agents' door: who gets in, how much one may send, how long one may
// idle, and that every line is answered in order. Clients connect as an
// agent's bridge does, to a real socket, with a conversation whose tools
// only count their calls.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "composer/mcp/mcp_session.h"
#include "host/mcp/agent_endpoint.h"
#include "tests/support/ci_skip.h"
#include "tests/ui/page/watchdog.h"

namespace tembrel::app {
namespace {

class Endpoint : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    void open(AgentEndpoint::Limits limits = {}) {
        endpoint_ = std::make_unique<AgentEndpoint>(
            [this] {
                return std::make_unique<McpSession>(
                    McpSession::Hooks{.tools = {{"count", "Count", "Counts its calls.", "{\"type\":\"object\"}", true, false}},
                                      .call = [this](std::string_view, const JsonValue&) {
                                          ++calls_;
                                          return AgentToolResult{.ok = true, .json = reply_, .message = {}};
                                      }},
                    McpSession::ServerInfo{"Tembrel", "test"});
            },
            limits);
        QString reason;
        ASSERT_TRUE(endpoint_->open(folder(), &reason)) << reason.toStdString();
    }
    QString folder() const { return dir_.path() + "/run"; }

    // A connected client; null when the endpoint would not have it.
    std::unique_ptr<QLocalSocket> client() {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(endpoint_->socketPath());
        if (!s->waitForConnected(2000)) return nullptr;
        return s;
    }
    // Sends lines and waits (the endpoint lives on this thread) for as many
    // answer lines; an empty list when the endpoint closed the connection.
    QList<QByteArray> exchange(QLocalSocket& s, const QByteArray& bytes, int answers) {
        s.write(bytes);
        s.flush();
        QByteArray got;
        // A timeout shows as fewer lines than asked for.
        (void)QTest::qWaitFor([&] {
            got += s.readAll();
            return got.count('\n') >= answers || s.state() != QLocalSocket::ConnectedState;
        }, 3000);
        got += s.readAll();
        QList<QByteArray> lines = got.split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    static QByteArray ping(int id) { return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) + ",\"method\":\"ping\"}\n"; }
    bool closedByEndpoint(QLocalSocket& s, int ms = 2000) {
        return QTest::qWaitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }, ms);
    }

    int argc_ = 1;
    char name_[16] = "host_app_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    QTemporaryDir dir_;
    std::unique_ptr<AgentEndpoint> endpoint_;
    int calls_ = 0;
    std::string reply_ = "{\"n\":1}";
};

TEST_F(Endpoint, OnlyItsUserCanReachTheSocketAndItGoesWithTheEndpoint) {
    open();
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QString path = endpoint_->socketPath();
    EXPECT_EQ(QFileInfo(path).fileName(), QString("tembrel-%1.sock").arg(getpid()));
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    endpoint_.reset();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(Endpoint, AFolderThatIsNotPrivateIsMadeSoAndOneOwnedByNobodyElseIsRefused) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    open();
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted where the folder should be is not followed.
    QTemporaryDir elsewhere;
    const QString planted = dir_.path() + "/planted";
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    AgentEndpoint other([] { return nullptr; }, {});
    QString reason;
    EXPECT_FALSE(other.open(planted, &reason));
    EXPECT_TRUE(reason.contains("not a folder")) << reason.toStdString();
}

TEST_F(Endpoint, AnswersEachLineInOrderAndStaysUsableAfterAnError) {
    open();
    auto s = client();
    ASSERT_TRUE(s);
    const QList<QByteArray> lines =
        exchange(*s,
                 ping(1) + "not json\n" +
                     "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"count\"}}\r\n" + ping(3),
                 4);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains("\"id\":1"));
    EXPECT_TRUE(lines[1].contains("-32700"));
    EXPECT_TRUE(lines[2].contains("\"id\":2") && lines[2].contains("\"isError\":false"));
    EXPECT_TRUE(lines[3].contains("\"id\":3"));
    EXPECT_EQ(calls_, 1);
}

TEST_F(Endpoint, AMessageOverTheLimitClosesTheConnectionUnread) {
    open();
    auto s = client();
    ASSERT_TRUE(s);
    // 4 MiB + 1 with no newline yet: the line can never be a message.
    QByteArray huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"count\",\"arguments\":{\"x\":\"";
    huge += QByteArray(static_cast<qsizetype>(MCP_MAX_MESSAGE_BYTES) + 1 - huge.size(), 'a');
    s->write(huge);
    EXPECT_TRUE(closedByEndpoint(*s, 5000));
    EXPECT_EQ(calls_, 0);
    // The endpoint itself goes on.
    auto next = client();
    ASSERT_TRUE(next);
    EXPECT_EQ(exchange(*next, ping(1), 1).size(), 1);
}

TEST_F(Endpoint, TheNinthConnectionIsClosedAndAFreedPlaceIsTakenAgain) {
    open({.connections = 8, .idleMs = 60'000, .evictAfterMs = 60'000});
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(client());
        ASSERT_TRUE(held.back());
        ASSERT_EQ(exchange(*held.back(), ping(i), 1).size(), 1) << "client " << i;
    }
    auto ninth = client();
    ASSERT_TRUE(ninth);  // the kernel accepts; the endpoint closes it
    EXPECT_TRUE(closedByEndpoint(*ninth));
    EXPECT_EQ(endpoint_->connections(), 8);

    held.front()->disconnectFromServer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint_->connections() == 7; }, 2000));
    auto again = client();
    ASSERT_TRUE(again);
    EXPECT_EQ(exchange(*again, ping(9), 1).size(), 1);
}

TEST_F(Endpoint, AClientThatSaysNothingIsClosedAfterTheIdleTime) {
    open({.connections = 8, .idleMs = 300});
    auto quiet = client();
    auto talking = client();
    ASSERT_TRUE(quiet && talking);
    QElapsedTimer clock;
    clock.start();
    // Talk past the quiet one's limit.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(exchange(*talking, ping(i), 1).size(), 1);
        QTest::qWait(120);
    }
    EXPECT_EQ(quiet->state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(talking->state(), QLocalSocket::ConnectedState);
    EXPECT_GE(clock.elapsed(), 300);
}

// A client on a bare socket, which reads only when the test says so.
class RawClient {
public:
    explicit RawClient(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()) + 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Writes what the kernel takes now; answers how much that was.
    qsizetype send(const QByteArray& bytes) {
        const ssize_t n = ::send(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }
    // Reads as lines arrive, with the event loop running, until `lines`
    // have come, the other end closes, or `ms` pass.
    QByteArray takeLines(int lines, int ms) {
        QByteArray got;
        QEventLoop loop;
        QSocketNotifier readable(fd_, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            if (!take(got) || got.count('\n') >= lines) loop.quit();
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return got;
    }

private:
    // Takes what has arrived; false once the other end has closed.
    bool take(QByteArray& into) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) into.append(buffer, n);
            else return n < 0 && errno == EAGAIN;
        }
    }

    int fd_ = -1;
};

TEST_F(Endpoint, AClientThatSendsButNeverReadsIsAnsweredOnlyAsFastAsItTakesItsReplies) {
    // 100 calls of 64 KiB each would queue 6.4 MiB against a 256 KiB bound.
    constexpr int CALLS = 100;
    constexpr std::size_t REPLY = 64 * 1024;
    constexpr std::size_t BOUND = 256 * 1024;
    reply_ = "{\"pad\":\"" + std::string(REPLY, 'x') + "\"}";
    open({.queuedBytes = BOUND, .drainMs = 60'000});
    tembrel::testing::Watchdog dog;
    RawClient s(endpoint_->socketPath());
    ASSERT_TRUE(s.connected());
    QByteArray requests;
    for (int i = 1; i <= CALLS; ++i)
        requests += "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(i) +
                    ",\"method\":\"tools/call\",\"params\":{\"name\":\"count\"}}\n";
    ASSERT_EQ(s.send(requests), requests.size()) << "the requests fit the socket's buffer";

    // Without a bound every call is answered into the queue at once.
    EXPECT_FALSE(QTest::qWaitFor([&] { return calls_ == CALLS; }, 500)) << "every call was answered unread";
    // The bound and a reply, plus what the kernel's buffers between the two ends hold.
    EXPECT_LE(static_cast<std::size_t>(calls_) * REPLY, BOUND + REPLY + 512 * 1024) << calls_ << " calls answered";

    // Once the client reads, every answer comes, in order.
    const QByteArray got = s.takeLines(CALLS, 10000);
    ASSERT_EQ(got.count('\n'), CALLS);
    const QList<QByteArray> lines = got.split('\n');
    for (int i = 0; i < CALLS; ++i)
        ASSERT_TRUE(lines[i].startsWith("{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(i + 1) + ","))
            << "answer " << i << ": " << lines[i].left(60).toStdString();
    EXPECT_EQ(calls_, CALLS);
    EXPECT_LT(dog.longestGapMs(), 100) << "the UI thread stalled";
}

TEST_F(Endpoint, AClientThatNeverTakesItsRepliesIsClosedOnceTheDrainTimeIsUp) {
    reply_ = "{\"pad\":\"" + std::string(256 * 1024, 'x') + "\"}";
    open({.queuedBytes = 1024 * 1024, .drainMs = 300});
    RawClient s(endpoint_->socketPath());
    ASSERT_TRUE(s.connected());
    for (int i = 1; i <= 40; ++i)
        s.send("{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(i) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"count\"}}\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint_->connections() == 1; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return endpoint_->connections() == 0; }, 5000)) << "still open";
    EXPECT_LT(calls_, 40);
}

TEST_F(Endpoint, AClientThatTricklesAMessageIsClosedOnceItTakesTooLong) {
    // Each byte is within the idle time; the message as a whole is not.
    open({.idleMs = 60'000, .messageMs = 300});
    auto trickler = client();
    auto talking = client();
    ASSERT_TRUE(trickler && talking);
    const QByteArray message = ping(1);
    int sent = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (trickler->state() == QLocalSocket::ConnectedState) trickler->write(message.mid(sent++ % (message.size() - 1), 1));
    });
    QElapsedTimer clock;
    clock.start();
    drip.start(20);
    EXPECT_TRUE(closedByEndpoint(*trickler, 3000)) << "still open after " << sent << " bytes";
    EXPECT_GE(clock.elapsed(), 300);
    // A client that says whole things meanwhile is answered throughout.
    EXPECT_EQ(exchange(*talking, ping(2), 1).size(), 1);
}

TEST_F(Endpoint, WithEveryPlaceTakenByTricklersAWorkingClientGetsIn) {
    open({.connections = 4, .idleMs = 60'000, .messageMs = 60'000, .evictAfterMs = 0});
    auto worker = client();
    ASSERT_TRUE(worker);
    std::vector<std::unique_ptr<QLocalSocket>> tricklers;
    for (int i = 0; i < 3; ++i) {
        tricklers.push_back(client());
        ASSERT_TRUE(tricklers.back());
        tricklers.back()->write("{\"jsonrpc\"");
        tricklers.back()->flush();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint_->connections() == 4; }, 2000));
    // The worker has spoken last, so it keeps its place.
    ASSERT_EQ(exchange(*worker, ping(1), 1).size(), 1);

    auto newcomer = client();
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(exchange(*newcomer, ping(2), 1).size(), 1) << "the newcomer was kept out";
    EXPECT_TRUE(closedByEndpoint(*tricklers.front())) << "the quietest gave way";
    EXPECT_EQ(tricklers[1]->state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(exchange(*worker, ping(3), 1).size(), 1);
    EXPECT_EQ(endpoint_->connections(), 4);
}

TEST_F(Endpoint, AnotherUserIsClosedBeforeAnythingIsRead) {
    if (getuid() != 0) TEMBREL_SKIP("needs root to run a client as another user");
    if (std::system("command -v setpriv >/dev/null") != 0) TEMBREL_SKIP("setpriv is not installed");
    open();
    // Past the folder's and the socket's modes, so only the peer check stands.
    ASSERT_EQ(chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(endpoint_->socketPath()).constData(), 0666), 0);

    QProcess stranger;
    stranger.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TEMBREL_MCP, "--socket",
                               endpoint_->socketPath()});
    ASSERT_TRUE(stranger.waitForStarted());
    stranger.write(ping(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(stranger.readAllStandardOutput(), "") << "nothing was answered";
    EXPECT_NE(stranger.exitCode(), 0);
    EXPECT_EQ(endpoint_->connections(), 0);
    EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace tembrel::app
