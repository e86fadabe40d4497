// Saving a 300 MB file through the save service exactly as the composer
// does (256 KiB chunks, flush, move into place) to a local folder.
// Prints the throughput and the longest stretch the UI thread was busy.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>

#include "host/app/qt_executor.h"
#include "host/save/command_bridge.h"
#include "ui/platform/desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tembrel;

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs UI tasks through Qt's event loop and keeps the longest one, both as
// wall time (which includes being preempted on a busy machine) and as CPU
// time of the UI thread (the work itself).
class TimedExecutor final : public host::Executor {
public:
    explicit TimedExecutor(QObject* context) : inner_(context) {}
    void post(std::function<void()> task) override {
        inner_.post([this, task = std::move(task)] {
            auto start = Clock::now();
            auto cpuStart = threadCpuTime();
            task();
            longest = std::max(longest, Clock::now() - start);
            longestCpu = std::max(longestCpu, threadCpuTime() - cpuStart);
        });
    }
    Clock::duration longest{};
    std::chrono::nanoseconds longestCpu{};

private:
    app::QtExecutor inner_;
};

class ChosenDialog final : public host::SaveDialog {
public:
    explicit ChosenDialog(std::string path) : path_(std::move(path)) {}
    void show(const host::SaveDialogRequest&, std::function<void(host::DialogOutcome)> done) override {
        done(host::DialogOutcome::chosen(path_));
    }

private:
    std::string path_;
};

// Times finish_save (flush and move) apart from the transfer.
class TimedBridge final : public host::HostBridge {
public:
    explicit TimedBridge(host::HostBridge& inner) : inner_(inner) {}
    void invoke(std::string_view command, host::CommandArg arg, std::function<void(host::CommandReply)> done) override {
        if (command != "finish_save") return inner_.invoke(command, std::move(arg), std::move(done));
        auto start = Clock::now();
        inner_.invoke(command, std::move(arg), [this, start, done = std::move(done)](host::CommandReply reply) {
            finish = Clock::now() - start;
            done(std::move(reply));
        });
    }
    Clock::duration finish{};

private:
    host::HostBridge& inner_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / "tembrel-save-bench";
    std::filesystem::create_directories(folder);
    const auto destination = folder / "bench.wav";

    std::vector<std::byte> bytes(host::MAX_SAVE_SIZE);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 31 + (i >> 12));
    const platform::Blob blob = platform::Blob::of(std::move(bytes), "audio/wav");

    host::SaveState state;
    TimedExecutor ui(&app);
    host::WorkerThread io;
    ChosenDialog dialog(destination.string());
    host::SaveService service(state, dialog, ui, io);
    host::SaveCommandBridge bridge(service, ui);
    TimedBridge timed(bridge);
    platform::TembrelDesktop desktop(&timed, [](std::string_view key) { return std::string(key); });

    // A 1 ms heartbeat on the UI thread: how late it fires is how long the
    // thread was unable to take events.
    Clock::time_point lastBeat = Clock::now();
    Clock::duration longestGap{};
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        auto now = Clock::now();
        longestGap = std::max(longestGap, now - lastBeat);
        lastBeat = now;
    });

    const int runs = 3;
    std::printf("save of %.0f MiB in %zu-byte chunks to %s\n", blob.size() / 1048576.0, platform::SAVE_CHUNK_BYTES,
                folder.c_str());
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove(destination);
        ui.longest = {};
        ui.longestCpu = {};
        longestGap = {};
        bool finished = false;
        std::optional<std::string> error;
        auto start = Clock::now();
        lastBeat = start;
        heartbeat.start(1);
        desktop.saveBlob(blob, "bench.wav", [&](std::optional<std::string> e) {
            finished = true;
            error = std::move(e);
            app.quit();
        });
        if (!finished) app.exec();
        heartbeat.stop();
        auto elapsed = Clock::now() - start;
        if (error) {
            std::printf("failed: %s\n", error->c_str());
            return 1;
        }
        if (std::filesystem::file_size(destination) != blob.size()) {
            std::printf("failed: wrong size\n");
            return 1;
        }
        double mibPerSecond = blob.size() / 1048576.0 / std::chrono::duration<double>(elapsed).count();
        best = std::max(best, mibPerSecond);
        std::printf("run %d: %.0f ms (flush and move %.0f ms), %.0f MiB/s; longest UI task %.3f ms "
                    "(CPU %.3f ms), longest UI gap %.2f ms\n",
                    run + 1, ms(elapsed), ms(timed.finish), mibPerSecond, ms(ui.longest), ms(ui.longestCpu),
                    ms(longestGap));
    }
    std::printf("best: %.0f MiB/s (target 500)\n", best);
    std::filesystem::remove_all(folder);
    return 0;
}
