// From a note-on's arrival to its first sample in the output stream.
//
// A JACK server on its dummy driver carries notes from a port of this
// program's sending thread (a keyboard) into the MIDI input; the UI loop
// plays them on the selected track (a closed hat: sound from its first
// frame); the live context renders into an output whose thread calls back
// every buffer on the wall clock, as a device does, and keeps every frame
// with the time of its callback. Each note's onset is found in that stream.
//
// Run: bench_music_midi_latency_bench [--notes N] [--buffer FRAMES]
// Modes: the UI thread woken by the MIDI thread (what the program does),
// and, to compare, the UI thread draining on a timer.

#include <RtMidi.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/compressor_core.h"
#include "composer/i18n/i18n.h"
#include "composer/model/editor_state.h"
#include "composer/model/factory.h"
#include "music/midi/live_keys.h"
#include "music/midi/midi_input.h"
#include "music/transport/playback.h"
#include "tests/music/session.h"
#include "tests/support/jack_server.h"

namespace {

using namespace tembrel;
using namespace tembrel::music;
using Clock = std::chrono::steady_clock;
constexpr unsigned RATE = 48000;

std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A device on the wall clock: a callback every buffer, every frame kept.
class ClockedOutput final : public audio::OutputStream {
public:
    ClockedOutput(unsigned frames, double seconds)
        : frames_(frames), samples_(static_cast<std::size_t>(seconds * RATE) * 2),
          starts_(samples_.size() / 2 / frames + 1) {}
    ~ClockedOutput() override { stop(); }

    unsigned sampleRate() const override { return RATE; }
    unsigned channels() const override { return 2; }
    void open(Render render, void* user, std::atomic<bool>&) override {
        render_ = render;
        user_ = user;
    }
    void start() override {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void close() override {}
    unsigned bufferFrames() const override { return frames_; }
    double latencySeconds() const override { return 0; }

    // Frame f of the stream went out at start(f / frames) + (f % frames) / rate.
    std::size_t callbacks() const { return done_.load(std::memory_order_acquire); }
    std::int64_t start(std::size_t callback) const { return starts_[callback]; }
    float left(std::size_t frame) const { return samples_[2 * frame]; }
    unsigned frames() const { return frames_; }

private:
    void run() {
        auto deadline = Clock::now();
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * frames_ / RATE));
        std::vector<float> out(2 * frames_);
        for (std::size_t k = 0; running_ && k < starts_.size(); ++k) {
            std::this_thread::sleep_until(deadline);
            starts_[k] = nowNs();
            render_(user_, out.data(), frames_, false);
            if ((k + 1) * frames_ * 2 <= samples_.size())
                std::copy(out.begin(), out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(k * frames_ * 2));
            done_.store(k + 1, std::memory_order_release);
            deadline += period;
        }
    }

    unsigned frames_;
    Render render_ = nullptr;
    void* user_ = nullptr;
    std::vector<float> samples_;
    std::vector<std::int64_t> starts_;
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

struct Figures {
    std::vector<double> toStream, toMix, transport;  // ms
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// drainMs 0: woken by the MIDI thread; otherwise the UI loop drains every drainMs.
Figures run(int notes, unsigned bufferFrames, double drainMs) {
    test::PlainSession session;
    session.data = makeProject(false);
    session.state = startEditorState(session.data);
    for (Track& t : session.data.tracks) t.reverb = 0;
    session.state.selectedTrack = session.data.tracks[2].id;  // the closed hat
    test::QuietView view;
    ManualTimers timers(16);
    const double seconds = notes * 0.25 + 3;
    ClockedOutput* output = nullptr;
    Playback playback(timers, session, view, view, {}, ContextFactory([&] {
                          auto stream = std::make_unique<ClockedOutput>(bufferFrames, seconds);
                          output = stream.get();
                          return std::unique_ptr<audio::BaseAudioContext>(
                              std::make_unique<audio::AudioContext>(std::move(stream)));
                      }));
    playback.audio().ensureAudioNow();
    MidiInput input(makeRtMidiSystem({.alsaDevice = "", .jack = true}));
    LiveKeys keys(playback.audio(), session, {}, timers, [](const std::string& t) { std::printf("notice: %s\n", t.c_str()); });
    RtMidiOut keyboard(RtMidi::UNIX_JACK, "bench-keys");
    keyboard.openVirtualPort("keys");
    input.poll();
    if (input.waitForScan(std::chrono::seconds(5))) input.takeScan();
    if (input.state() != MidiState::Listening) {
        std::printf("the MIDI input found no port\n");
        return {};
    }

    std::vector<std::int64_t> sent, arrived;
    sent.reserve(static_cast<std::size_t>(notes));
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> gap(150, 250);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < notes; ++i) {
            std::vector<unsigned char> on{0x90, 42, 100}, off{0x80, 42, 0};
            sent.push_back(nowNs());
            keyboard.sendMessage(&on);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            keyboard.sendMessage(&off);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        }
        sending = false;
    });

    const auto origin = Clock::now();
    auto handle = [&](const MidiEvent& e) {
        if (e.kind == MidiEvent::Kind::NoteOn) {
            arrived.push_back(e.arrivalNs);
            keys.noteOn(e.key, e.value);
        } else if (e.kind == MidiEvent::Kind::NoteOff) {
            keys.noteOff(e.key);
        }
    };
    auto nextDrain = Clock::now();
    // The port list is looked at every second meanwhile, as the keyboard does.
    auto nextPoll = Clock::now() + std::chrono::seconds(1);
    while (sending || input.waitForInput(std::chrono::milliseconds(0))) {
        if (Clock::now() >= nextPoll) {
            input.poll();
            nextPoll += std::chrono::seconds(1);
        }
        if (drainMs == 0) {
            // What the event loop watches, and what the keyboard then does.
            pollfd p{input.wakeFd(), POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                input.takeScan();
                input.drain(handle);
            }
        } else {
            nextDrain += std::chrono::microseconds(static_cast<std::int64_t>(drainMs * 1000));
            std::this_thread::sleep_until(nextDrain);
            input.drain(handle);
        }
        timers.advance(std::chrono::duration<double, std::milli>(Clock::now() - origin).count() - timers.now());
    }
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    input.drain(handle);

    Figures f;
    const double lookahead = std::floor(audio::CompressorCore::PRE_DELAY_SECONDS * RATE) / RATE * 1000;
    const std::size_t callbacks = output->callbacks();
    for (std::size_t n = 0; n < arrived.size(); ++n) {
        // The last callback that began before the note arrived rendered
        // nothing of it: search from there.
        std::size_t k = 0;
        while (k + 1 < callbacks && output->start(k + 1) <= arrived[n]) ++k;
        std::size_t frame = k * output->frames();
        const std::size_t end = callbacks * output->frames();
        while (frame < end && std::fabs(output->left(frame)) <= 1e-6f) ++frame;
        if (frame >= end) continue;
        const std::size_t cb = frame / output->frames();
        const double out = static_cast<double>(output->start(cb)) + 1e9 * (frame % output->frames()) / RATE;
        const double ms = (out - static_cast<double>(arrived[n])) / 1e6;
        f.toStream.push_back(ms);
        f.toMix.push_back(ms - lookahead);
        if (n < sent.size()) f.transport.push_back(static_cast<double>(arrived[n] - sent[n]) / 1e6);
    }
    return f;
}

void print(const char* mode, const Figures& f, unsigned bufferFrames) {
    if (f.toStream.empty()) {
        std::printf("%-24s no onsets found\n", mode);
        return;
    }
    const double budget = 1000.0 * bufferFrames / RATE + 2;
    std::printf("%-24s %3zu notes  to the stream: median %5.2f ms, p90 %5.2f, worst %5.2f  |  less the compressor's "
                "look-ahead: median %5.2f, worst %5.2f  (budget %.2f ms)  |  MIDI transport median %.2f, worst %.2f\n",
                mode, f.toStream.size(), percentile(f.toStream, 0.5), percentile(f.toStream, 0.9),
                percentile(f.toStream, 1), percentile(f.toMix, 0.5), percentile(f.toMix, 1), budget,
                percentile(f.transport, 0.5), percentile(f.transport, 1));
}

}  // namespace

int main(int argc, char** argv) {
    int notes = 60;
    unsigned buffer = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--notes") == 0) notes = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--buffer") == 0) buffer = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    tembrel::setLanguage("en");
    tembrel::testing::JackServer server("tembrel-bench-" + std::to_string(getpid()));
    if (!server.ok()) {
        std::printf("skipped: no JACK server (%s)\n", server.reason().c_str());
        return 0;
    }
    std::printf("output: %u-frame buffers at %u Hz (%.2f ms); JACK dummy driver, 128-frame periods\n", buffer, RATE,
                1000.0 * buffer / RATE);
    print("woken by the MIDI thread", run(notes, buffer, 0), buffer);
    print("drained every 5 ms", run(notes, buffer, 5), buffer);
    print("drained every 16 ms", run(notes, buffer, 16), buffer);
    return 0;
}
