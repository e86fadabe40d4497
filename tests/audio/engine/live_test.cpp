// The live context really playing: a PulseAudio daemon with a null sink,
// a one-second tone through AudioContext, recorded from the sink's monitor.
// And a device that stops serving the context, or never answers its open:
// the UI thread never hangs.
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

#include "audio/engine/render/context_core.h"
#include "base/error.h"
#include "signal_util.h"
#include "tests/support/ci_skip.h"
#include "tests/support/manual_output.h"
#include "tests/support/watchdog.h"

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
    if (run("(command -v pulseaudio && command -v pactl && command -v parec)") != 0) {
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

TEST(LiveContext, AFrozenSoundServerFailsTheContextInsteadOfHangingTheUi) {
    if (run("(command -v pulseaudio && command -v pactl)") != 0) TEMBREL_SKIP("PulseAudio tools are not installed");
    PulseNullSink pulse;
    if (!pulse.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + pulse.why());
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(60), "sending to a context whose server is frozen");
    pid_t server = 0;
    std::ifstream(pulse.dir() + "/pid") >> server;
    ASSERT_GT(server, 0);

    auto ctx = std::make_unique<AudioContext>();
    auto gain = ctx->createGain();
    gain->connect(ctx->destination());
    ASSERT_TRUE(waitUntil([&] { return ctx->currentTime() > 0.1; }, std::chrono::seconds(5)));
    // The server stops reading: RtAudio's thread blocks in its write and
    // never calls the context again.
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { kill(pid, SIGCONT); }
    } thaw{server};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto started = Clock::now();
    for (int i = 0; i < 100000 && !ctx->failed(); ++i) {
        gain->gain().cancelScheduledValues(0);
        gain->gain().setValueAtTime(static_cast<float>(i % 100) / 100.f, 0);
    }
    EXPECT_TRUE(ctx->failed());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    ctx->dispatchEvents();
    EXPECT_EQ(ctx->state(), AudioContextState::Closed);
    // Letting it go must not wait for the frozen server either.
    const auto closing = Clock::now();
    ctx.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(100));
}

TEST(LiveContext, ASoundServerThatDiesFailsTheContext) {
    if (run("(command -v pulseaudio && command -v pactl)") != 0) TEMBREL_SKIP("PulseAudio tools are not installed");
    PulseNullSink pulse;
    if (!pulse.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + pulse.why());
    pid_t server = 0;
    std::ifstream(pulse.dir() + "/pid") >> server;
    ASSERT_GT(server, 0);

    AudioContext ctx;
    int stateChanges = 0;
    ctx.setOnStateChange([&] { ++stateChanges; });
    ASSERT_TRUE(waitUntil([&] { return ctx.currentTime() > 0.1; }, std::chrono::seconds(5)));
    ASSERT_EQ(kill(server, SIGKILL), 0);
    // RtAudio reports every failed write; the UI thread learns of it through
    // its events.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ctx.state() != AudioContextState::Closed && Clock::now() < deadline)
        ctx.waitForEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(ctx.failed());
    EXPECT_EQ(ctx.state(), AudioContextState::Closed);
    EXPECT_EQ(stateChanges, 1);
}

TEST(LiveContext, NoServerMeansAUserErrorAndNothingElse) {
    // A runtime path where no server listens, and no autospawn; ALSA with an
    // empty configuration and JACK without a server have no output either.
    char dirTemplate[] = "/tmp/tembrel-nopulse-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    setenv("PULSE_RUNTIME_PATH", dirTemplate, 1);
    setenv("PULSE_SERVER", (std::string("unix:") + dirTemplate + "/none").c_str(), 1);
    setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    try {
        AudioContext ctx;
        ADD_FAILURE() << "a live context opened without any sound server";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), NO_AUDIO_OUTPUT);
    }
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("JACK_NO_START_SERVER");
    std::error_code ec;
    fs::remove_all(dirTemplate, ec);
    // Offline rendering is unaffected.
    OfflineAudioContext offline(1, 128, 44100);
    EXPECT_TRUE(offline.renderToEnd());
}

using tembrel::testing::ManualOutput;
using std::chrono::milliseconds;

struct LiveDevice : ::testing::Test {
    std::shared_ptr<ManualOutput::Handle> device = std::make_shared<ManualOutput::Handle>();
    std::unique_ptr<AudioContext> ctx = std::make_unique<AudioContext>(std::make_unique<ManualOutput>(device));
    int stateChanges = 0;
    LiveDevice() {
        ctx->setOnStateChange([this] { ++stateChanges; });
    }
    // Parameter changes, as a slider drag sends them (two commands each);
    // returns the longest single change.
    Clock::duration drag(GainNode& gain, int changes) {
        Clock::duration longest{};
        for (int i = 0; i < changes; ++i) {
            const auto t = Clock::now();
            gain.gain().cancelScheduledValues(0);
            gain.gain().setValueAtTime(static_cast<float>(i % 100) / 100.f, 0);
            longest = std::max(longest, Clock::now() - t);
        }
        return longest;
    }
};

TEST_F(LiveDevice, ADeviceThatStopsCallingBackFailsTheContextInsteadOfHangingTheUi) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "sending to a context whose device stopped");
    auto gain = ctx->createGain();
    gain->connect(ctx->destination());
    device->pump();  // it played once, then stalled
    ASSERT_FALSE(ctx->failed());

    // Far more than the command queue holds, and nothing renders them.
    const auto started = Clock::now();
    const auto longest = drag(*gain, 100000);
    const auto took = Clock::now() - started;
    EXPECT_TRUE(ctx->failed());
    EXPECT_LT(longest, LIVE_STALL_LIMIT + milliseconds(500));
    EXPECT_LT(took, std::chrono::seconds(3));
    // After the one bounded wait no send waits at all.
    EXPECT_LT(drag(*gain, 100000), milliseconds(50));

    // The state follows on the UI thread's event path, once.
    EXPECT_EQ(ctx->state(), AudioContextState::Running);
    ctx->dispatchEvents();
    EXPECT_EQ(ctx->state(), AudioContextState::Closed);
    EXPECT_EQ(stateChanges, 1);
    ctx->dispatchEvents();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_THROW(ctx->resume(), UserError);

    // A callback that comes back late leaves the graph to the UI thread: it
    // plays silence and the clock stays where it stopped.
    const double clock = ctx->currentTime();
    const auto out = device->pump();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(ctx->currentTime(), clock);
    // Nodes go on working on the UI thread, and the context goes away.
    auto osc = ctx->createOscillator();
    osc->connect(*gain);
    osc->start();
    osc->stop();
    ctx.reset();
    // The failed device is closed off the UI thread.
    EXPECT_TRUE(waitUntil([&] { return device->closes.load() == 1; }, std::chrono::seconds(5)));
}

TEST_F(LiveDevice, ASlowDeviceIsWaitedForAndNotFailed) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(60), "sending to a slow device");
    auto gain = ctx->createGain();
    gain->connect(ctx->destination());
    // The device calls back every 20 ms: the queue fills between its calls,
    // yet the render progresses, so sends wait rather than give up.
    std::atomic<bool> done{false};
    std::thread slow([&] {
        while (!done.load()) {
            device->pump(128);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    const auto longest = drag(*gain, 150000);
    done = true;
    slow.join();
    EXPECT_FALSE(ctx->failed());
    EXPECT_GT(longest, milliseconds(5)) << "the queue never filled: the test shows nothing";
    ctx->dispatchEvents();
    EXPECT_EQ(ctx->state(), AudioContextState::Running);
}

TEST_F(LiveDevice, AnErrorFromTheBackEndFailsTheContext) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "a context whose device reported an error");
    auto gain = ctx->createGain();
    gain->connect(ctx->destination());
    device->pump();
    device->fail();
    // Known at the next send, before any queue fills, and then nothing waits.
    EXPECT_LT(drag(*gain, 100000), milliseconds(50));
    EXPECT_TRUE(ctx->failed());
    ctx->dispatchEvents();
    EXPECT_EQ(ctx->state(), AudioContextState::Closed);
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(LiveDevice, AnErrorWhileIdleArrivesThroughTheEvents) {
    device->fail();
    EXPECT_FALSE(ctx->failed()) << "failed only once the UI thread has taken the graph back";
    EXPECT_EQ(ctx->dispatchEvents(), 1);
    EXPECT_TRUE(ctx->failed());
    EXPECT_EQ(ctx->state(), AudioContextState::Closed);
    EXPECT_EQ(stateChanges, 1);
}


TEST_F(LiveDevice, AContextWhoseDeviceWillNotCloseGoesWithoutWaitingForIt) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "dropping a context whose device never closes");
    auto gain = ctx->createGain();
    gain->connect(ctx->destination());
    device->pump();
    ASSERT_FALSE(ctx->failed());
    // The server stopped while nothing was sent: nothing has failed the
    // context, yet closing its device would never return.
    device->closeGate.shut();
    const auto closing = Clock::now();
    ctx.reset();
    EXPECT_LT(Clock::now() - closing, milliseconds(100));
    // A callback that still comes finds the graph taken back.
    const auto out = device->pump();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    device->closeGate.open();
    EXPECT_TRUE(waitUntil([&] { return device->closes.load() == 1; }, std::chrono::seconds(5)));
}

// ---- the device opened off the UI thread ----------------------------------

using tembrel::testing::Gate;

// Stand-in devices probed through a gate, as a sound server that does not
// answer would hold the probe.
struct ContextOpening : ::testing::Test {
    std::shared_ptr<ManualOutput::Handle> device = std::make_shared<ManualOutput::Handle>();
    Gate probeGate;

    AudioContextOpening::Probe probe() {
        return [device = device, gate = &probeGate] {
            gate->pass();
            return std::unique_ptr<OutputStream>(std::make_unique<ManualOutput>(device));
        };
    }
    // The UI thread's timer looking in until the opening ends.
    static bool pollUntilEnded(AudioContextOpening& opening) {
        return waitUntil([&] { return opening.poll(); }, std::chrono::seconds(5));
    }
};

TEST_F(ContextOpening, OpensTheDeviceElsewhereAndRunsOnceTaken) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "opening a context");
    probeGate.shut();
    AudioContextOpening opening(probe());
    ASSERT_TRUE(waitUntil([&] { return probeGate.waiting(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(opening.poll()) << "the probe has not answered";
    // Opened, not yet taken by this thread: a callback plays silence and
    // leaves the clock alone.
    device->startGate.shut();
    probeGate.open();
    ASSERT_TRUE(waitUntil(
        [&] {
            opening.poll();
            return device->startGate.waiting();
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(opening.poll());
    const auto early = device->pump();
    EXPECT_TRUE(std::all_of(early.begin(), early.end(), [](float x) { return x == 0.0f; }));
    device->startGate.open();
    ASSERT_TRUE(pollUntilEnded(opening));
    std::unique_ptr<AudioContext> context = opening.take();
    EXPECT_EQ(context->state(), AudioContextState::Running);
    EXPECT_EQ(context->currentTime(), 0);
    auto osc = context->createOscillator();
    osc->connect(context->destination());
    osc->start();
    device->pump(256);
    EXPECT_GT(context->currentTime(), 0);
    EXPECT_EQ(device->opened.load(), 1);
    EXPECT_EQ(device->starts.load(), 1);
}

TEST_F(ContextOpening, AProbeThatFailsEndsTheOpeningWithTheUsersMessage) {
    AudioContextOpening opening([]() -> std::unique_ptr<OutputStream> { throw UserError(NO_AUDIO_OUTPUT); });
    ASSERT_TRUE(pollUntilEnded(opening));
    try {
        opening.take();
        ADD_FAILURE() << "no failure";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), NO_AUDIO_OUTPUT);
    }
}

struct HangCase {
    const char* name;
    bool inOpen;  // else in the probe
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class AHungOpening : public ContextOpening, public ::testing::WithParamInterface<HangCase> {};

TEST_P(AHungOpening, IsGivenUpAtOnceAndWhatOpensLaterIsClosedThere) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "giving up a hung opening");
    Gate& gate = GetParam().inOpen ? device->openGate : probeGate;
    gate.shut();
    const int before = AudioContextOpening::stuck();
    auto opening = std::make_unique<AudioContextOpening>(probe());
    ASSERT_TRUE(waitUntil(
        [&] {
            opening->poll();
            return gate.waiting();
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(opening->poll());
    EXPECT_EQ(AudioContextOpening::stuck(), before + 1);
    const auto dropping = Clock::now();
    opening.reset();
    EXPECT_LT(Clock::now() - dropping, milliseconds(100));

    // The device answers after all: the opening's thread lets it go.
    gate.open();
    EXPECT_TRUE(waitUntil([&] { return AudioContextOpening::stuck() == before; }, std::chrono::seconds(5)));
    if (GetParam().inOpen) {
        EXPECT_TRUE(waitUntil([&] { return device->closes.load() == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(device->opened.load(), 1);
    } else {
        EXPECT_EQ(device->opened.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, AHungOpening,
                         ::testing::Values(HangCase{"InTheProbe", false}, HangCase{"InTheOpen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextOpening, EnoughStuckOpeningsRefuseTheNextAtOnce) {
    tembrel::testing::Watchdog watchdog(std::chrono::seconds(30), "openings piling up on a hung device");
    probeGate.shut();
    for (int i = 0; i < AudioContextOpening::STUCK_LIMIT; ++i) AudioContextOpening given_up(probe());
    EXPECT_EQ(AudioContextOpening::stuck(), AudioContextOpening::STUCK_LIMIT);
    try {
        AudioContextOpening more(probe());
        ADD_FAILURE() << "one opening too many";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), NO_AUDIO_OUTPUT);
    }
    probeGate.open();
    ASSERT_TRUE(waitUntil([] { return AudioContextOpening::stuck() == 0; }, std::chrono::seconds(5)));
    AudioContextOpening again(probe());
    ASSERT_TRUE(pollUntilEnded(again));
    EXPECT_EQ(again.take()->state(), AudioContextState::Running);
}

}  // namespace
}  // namespace tembrel::audio
