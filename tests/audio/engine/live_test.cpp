// The live context really playing: a PulseAudio daemon with a null sink,
// a one-second tone through AudioContext, recorded from the sink's monitor.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tests/support/ci_skip.h"
#include "signal_util.h"

extern char** environ;

namespace tembrel::audio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RECORD_RATE = 48000;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A private PulseAudio daemon with a null sink as the default output.
class PulseNullSink {
public:
    PulseNullSink() {
        char dirTemplate[] = "/tmp/tembrel-pulse-XXXXXX";
        if (!mkdtemp(dirTemplate)) return;
        dir_ = dirTemplate;
        // RtAudio (in this process) and the tools must find this server.
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        unsetenv("PULSE_SERVER");
        if (run("pulseaudio -D --exit-idle-time=-1 --disallow-exit --daemonize=yes") != 0) {
            why_ = "pulseaudio could not start";
            return;
        }
        // The daemon forks; wait (bounded) until it answers.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (run("pactl info") != 0) {
            if (Clock::now() > deadline) {
                why_ = "pulseaudio did not answer";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (run("pactl load-module module-null-sink sink_name=tembrel_test rate=48000") != 0 ||
            run("pactl set-default-sink tembrel_test") != 0) {
            why_ = "null sink could not be made";
            return;
        }
        ok_ = true;
    }
    ~PulseNullSink() {
        std::ifstream pidFile(dir_ + "/pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0) {
            kill(pid, SIGTERM);
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (kill(pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
        unsetenv("PULSE_RUNTIME_PATH");
    }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string why_ = "no runtime directory";
    bool ok_ = false;
};

// parec writing raw float stereo at 48 kHz into a file.
class Recorder {
public:
    explicit Recorder(const std::string& path) : path_(path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {"parec", "-d", "tembrel_test.monitor", "--latency-msec=10", "--raw",
                                         "--format=float32le", "--channels=2", "--rate=" + std::to_string(RECORD_RATE)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Recorder() { stop(); }
    bool running() const { return pid_ > 0; }
    std::uintmax_t bytes() const {
        std::error_code ec;
        auto n = fs::file_size(path_, ec);
        return ec ? 0 : n;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::vector<float> left() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<float> frames;
        float lr[2];
        while (in.read(reinterpret_cast<char*>(lr), sizeof lr)) frames.push_back(lr[0]);
        return frames;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Pitch from the median period between upward zero crossings: a dropout in
// the recording on a loaded machine must not bias it.
double medianPitch(std::span<const float> x, double rate) {
    std::vector<double> crossings, periods;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0 && x[n] >= 0) crossings.push_back((n - 1 + x[n - 1] / (x[n - 1] - x[n])) / rate);
    }
    for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return 1 / periods[periods.size() / 2];
}

// Waits (bounded) for a condition on the outside world.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LiveContext, PlaysAToneThroughTheDefaultOutput) {
    if (run("command -v pulseaudio && command -v pactl && command -v parec") != 0) {
        TEMBREL_SKIP("PulseAudio tools are not installed");
    }
    PulseNullSink pulse;
    if (!pulse.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + pulse.why());
    Recorder recorder(pulse.dir() + "/recording.raw");
    ASSERT_TRUE(recorder.running());
    // An idle null sink delivers in 2-second blocks: play only once the
    // recorder is receiving data.
    ASSERT_TRUE(waitUntil([&] { return recorder.bytes() > 0; }, std::chrono::seconds(6)));
    const auto before = recorder.bytes();

    AudioContext ctx;
    EXPECT_EQ(ctx.state(), AudioContextState::Running);
    EXPECT_GT(ctx.sampleRate(), 8000);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(440);
    auto gain = ctx.createGain();
    gain->gain().setValue(0.5f);
    osc->connect(*gain).connect(ctx.destination());
    bool ended = false;
    osc->setOnEnded([&] { ended = true; });
    const double start = ctx.currentTime() + 0.1;
    osc->start(start);
    osc->stop(start + 1.0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ended && Clock::now() < deadline) ctx.waitForEvents(std::chrono::milliseconds(100));
    ASSERT_TRUE(ended) << "no ended notice from the live context";
    EXPECT_GE(ctx.currentTime(), start + 1.0);
    // Let the tail reach the recorder, then stop it.
    const auto wanted = before + static_cast<std::uintmax_t>(RECORD_RATE * 8 * 1.5);
    waitUntil([&] { return recorder.bytes() >= wanted; }, std::chrono::seconds(5));
    recorder.stop();

    const auto x = recorder.left();
    std::size_t first = x.size(), last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > 0.1f) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last) << "nothing audible was recorded (" << x.size() << " frames)";
    const double seconds = static_cast<double>(last - first) / RECORD_RATE;
    EXPECT_NEAR(seconds, 1.0, 0.05);
    std::span<const float> tone(x.data() + first + RECORD_RATE / 10, static_cast<std::size_t>(RECORD_RATE * 0.8));
    EXPECT_NEAR(medianPitch(tone, RECORD_RATE), 440.0, 1.0);
    EXPECT_NEAR(test::rmsOf(tone), 0.5 / std::sqrt(2.0), 0.05);
    RecordProperty("underruns", static_cast<int>(ctx.underrunCount()));
    std::printf("live context: %.0f Hz, %u-frame buffers, %llu underruns\n", ctx.sampleRate(), ctx.bufferFrames(),
                static_cast<unsigned long long>(ctx.underrunCount()));
}

TEST(LiveContext, NoServerMeansAUserErrorAndNothingElse) {
    // A runtime path where no server listens, and no autospawn.
    char dirTemplate[] = "/tmp/tembrel-nopulse-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    setenv("PULSE_RUNTIME_PATH", dirTemplate, 1);
    setenv("PULSE_SERVER", (std::string("unix:") + dirTemplate + "/none").c_str(), 1);
    try {
        AudioContext ctx;
        // Some other back end (ALSA, JACK) may still have an output here.
        EXPECT_EQ(ctx.state(), AudioContextState::Running);
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), NO_AUDIO_OUTPUT);
    }
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    std::error_code ec;
    fs::remove_all(dirTemplate, ec);
    // Offline rendering is unaffected.
    OfflineAudioContext offline(1, 128, 44100);
    EXPECT_TRUE(offline.renderToEnd());
}

}  // namespace
}  // namespace tembrel::audio
