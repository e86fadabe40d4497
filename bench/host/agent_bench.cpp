// Agents under load on the running composer (offscreen): 1,000 note writes
// in a row from one client, then 8 clients reading at once. Prints calls per
// second, the UI thread's longest stall, the process's memory before and
// after, and how deep the undo history is at the end.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_host_agent_bench

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "composer/format/json.h"
#include "composer/mcp/agent_socket.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "ui/page/page.h"

namespace {

using namespace tembrel;

long residentKiB() {
    // The second number in statm is the resident size in pages. With 4 KiB pages, 2,000 pages give
    // 8,000 KiB; if the file can't be read the result is 0.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A client on its own thread, one request at a time.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd_ = -1;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends one message as a line and blocks until one line comes back. The message must hold no
    // newline of its own, as that would end it early. An empty result means the connection failed
    // or closed.
    std::string call(const std::string& message) {
        const std::string line = message + "\n";
        // A socket may take only part of the line, so the rest is sent from where the last write
        // stopped.
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t n = write(fd_, line.data() + at, line.size() - at);
            if (n <= 0) return {};
            at += static_cast<std::size_t>(n);
        }
        for (;;) {
            // Looked at before reading, since an earlier read may already have brought this reply;
            // reading first could wait for bytes that never come.
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string reply = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return reply;
            }
            char buffer[65536];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    // Bytes received after the last returned line, kept for the next call.
    std::string pending_;
};

// The arguments go in as raw JSON and the tool name without escaping, so both must already be
// valid there. An id of 1 and arguments of {} give "id":1 and "arguments":{}, all on one line as
// Client::call needs.
std::string toolCall(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}";
}

}  // namespace

int main(int argc, char** argv) {
    // Declared outside runHost so that both folders last as long as the host does. The variables
    // are set before it starts, which keeps the run away from the user's own data and sockets.
    QTemporaryDir data, runtime;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 0;
    // The whole benchmark runs inside this callback on the UI thread, so the application only
    // handles events while one of the nested event loops below is running.
    app::runHost(argc, argv, {.windowShown = [&](app::MainWindow& window) {
        auto* page = window.findChild<ui::Page*>("page");
        // The clients are threads of this same process, so its own pid names the endpoint.
        const std::string path = (agentSocketFolder() / agentSocketName(getpid())).string();

        // The UI thread's longest gap between two ticks of a 2 ms timer.
        QElapsedTimer clock;
        qint64 last = 0, stall = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        // The timer can't fire while the UI thread is busy, so a long gap shows a stall. The first
        // tick after a reset only sets last, as there is nothing to measure from. An idle thread
        // still shows about 2 ms.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last) stall = std::max(stall, now - last);
            last = now;
        });
        // Runs every job on its own thread and returns the seconds until all are done. The UI
        // thread stays in an event loop meanwhile; joining straight away would stop the timer and
        // hold up any reply that needs this thread.
        auto runOnThreads = [&](std::vector<std::function<void()>> jobs) {
            std::atomic<int> left{static_cast<int>(jobs.size())};
            std::vector<std::thread> threads;
            QEventLoop loop;
            for (auto& job : jobs)
                threads.emplace_back([&, job] {
                    job();
                    // The last job to finish ends the loop. The quit is queued because a job may
                    // finish before exec() starts: a posted event waits for the loop, while a
                    // direct quit would be lost.
                    if (--left == 0) QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
                });
            // Each run starts its own maximum, so a caller must copy stall before the next run.
            stall = 0, last = 0;
            clock.start();
            tick.start(2);
            loop.exec();
            tick.stop();
            // The threads use left and loop by reference, so they must end before this function
            // returns.
            for (auto& t : threads) t.join();
            return static_cast<double>(clock.nsecsElapsed()) / 1e9;
        };

        // Settle, then the project's ids.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        const long before = residentKiB();
        std::string patternId, trackId;
        // Written on the client's thread and read after the join, so a plain bool is enough; the
        // same holds for the two ids.
        bool reached = false;
        runOnThreads({[&] {
            Client c(path);
            if (!c.ok()) return;
            reached = true;
            const JsonDocument reply = parseJson(c.call(toolCall(1, "read_music_project", "{}")));
            // The tool's result is a JSON text inside a string of the reply, so it has to be
            // parsed a second time.
            const JsonDocument project =
                parseJson(std::string((*reply.root()["result"]["content"].begin())["text"].string()));
            patternId = std::string((*project.root()["patterns"].begin())["id"].string());
            auto track = project.root()["tracks"].begin();
            // Steps to the fourth track, so the project must have at least four.
            for (int i = 0; i < 3; ++i) ++track;  // the piano
            trackId = std::string((*track)["id"].string());
        }});
        if (!reached) {
            std::fprintf(stderr, "no endpoint at %s\n", path.c_str());
            status = 1;
            window.close();
            return;
        }

        constexpr int WRITES = 1000, READERS = 8, READS = 100;
        std::atomic<int> failures{0};
        const double writeSeconds = runOnThreads({[&] {
            Client c(path);
            for (int i = 0; i < WRITES; ++i) {
                std::string notes;
                // Sixteen notes on the even steps 0 to 30. The pitches shift by one with each
                // write, so write 0 starts at 48 and write 1 at 49; consecutive writes always
                // differ, and the pattern returns after 24.
                for (int n = 0; n < 16; ++n)
                    notes += std::string(n ? "," : "") + R"({"step":)" + std::to_string(n * 2) + R"(,"pitch":)" +
                             std::to_string(48 + (i + n) % 24) + R"(,"length":1,"velocity":0.7})";
                const std::string reply = c.call(toolCall(i, "replace_pattern_notes",
                                                          R"({"patternId":")" + patternId + R"(","trackId":")" +
                                                              trackId + R"(","notes":[)" + notes + "]}"));
                // An empty reply from a lost connection counts as a failure too.
                if (reply.find("\"isError\":false") == std::string::npos) ++failures;
            }
        }});
        // Taken now, because the readers' run resets stall.
        const qint64 writeStall = stall;
        const long afterWrites = residentKiB();

        std::vector<std::function<void()>> readers;
        for (int r = 0; r < READERS; ++r)
            readers.push_back([&] {
                // Each reader has its own connection, so the eight requests can be outstanding at
                // once. They share only the atomic failure count.
                Client c(path);
                for (int i = 0; i < READS; ++i)
                    if (c.call(toolCall(i, "read_music_project", "{}")).find("\"isError\":false") == std::string::npos)
                        ++failures;
            });
        const double readSeconds = runOnThreads(readers);
        const qint64 readStall = stall;
        const long after = residentKiB();

        int depth = 0;
        // The history's depth is found by undoing until the button goes grey. The cap ends the
        // loop, so a result of 1000 means at least that many. The memory was read before this and
        // doesn't include it.
        while (page->undo->isEnabled() && depth < 1000) {
            page->undo->click();
            ++depth;
        }

        // The stalls are in nanoseconds, and dividing by 1e6 makes them milliseconds.
        std::printf("writes: %d calls in %.2f s = %.0f calls/s, longest UI stall %.1f ms\n", WRITES, writeSeconds,
                    WRITES / writeSeconds, writeStall / 1e6);
        std::printf("reads: %d clients x %d calls in %.2f s = %.0f calls/s, longest UI stall %.1f ms\n", READERS, READS,
                    readSeconds, READERS * READS / readSeconds, readStall / 1e6);
        std::printf("memory: %ld KiB before, %ld KiB after the writes, %ld KiB after the reads\n", before, afterWrites,
                    after);
        std::printf("undo history after: %d steps; failed calls: %d\n", depth, failures.load());
        // One failed call is enough for a non-zero exit status.
        status = failures.load() == 0 ? 0 : 1;
        window.close();
    }});
    return status;
}
