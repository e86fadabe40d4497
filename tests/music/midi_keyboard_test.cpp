// The keyboard through a real MIDI system: a JACK server on its dummy
// driver, a test port made with RtMidi sending into the composer core (a
// headless composer with live playback on a pumped output). Notes must
// sound at once, a take must land on the right steps as one undo step,
// ports come and go, and no MIDI system at all is a quiet, normal start.

#include <gtest/gtest.h>

#include <RtMidi.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio/dsp/compressor_core.h"
#include "music/midi/midi_keyboard.h"
#include "keyboard_rig.h"
#include "signal.h"
#include "tests/support/ci_skip.h"
#include "tests/support/jack_server.h"
#include "tests/support/watchdog.h"

namespace tembrel::music {
namespace {

using namespace test;
using namespace std::chrono_literals;
using tembrel::testing::JackServer;
constexpr double RATE = KeyboardRig::RATE;
const double LOOKAHEAD = int(audio::CompressorCore::PRE_DELAY_SECONDS * RATE) / RATE;
// JACK's MIDI lasts one period: a client that misses a cycle (scheduled
// late, on a loaded machine, with no real-time priority) misses what came
// in it. Long periods make that rare; no test here measures their latency.
constexpr unsigned JACK_PERIOD = 2048;

// A keyboard of the test's: a port other programs (ours) can listen to.
class TestKeys {
public:
    // One client per port, named after it, so the port's full name is known.
    explicit TestKeys(const std::string& port) : out_(RtMidi::UNIX_JACK, "keys-" + port) {
        out_.openVirtualPort(port);
        name_ = "keys-" + port + ":" + port;
    }
    void send(std::initializer_list<unsigned char> bytes) {
        std::vector<unsigned char> m(bytes);
        out_.sendMessage(&m);
    }
    void noteOn(int key, int velocity = 100) { send({0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)}); }
    void noteOff(int key) { send({0x80, static_cast<unsigned char>(key), 0}); }
    const std::string& name() const { return name_; }
    // Waits until the connection our input made to this port is in the
    // graph the server runs: a message sent before goes nowhere.
    bool awaitListener() const {
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status);
        if (!probe) return false;
        bool connected = false;
        for (int i = 0; i < 500 && !connected; ++i) {
            jack_port_t* port = jack_port_by_name(probe, name_.c_str());
            connected = port && jack_port_connected(port) > 0;
            if (!connected) std::this_thread::sleep_for(10ms);
        }
        jack_client_close(probe);
        return connected;
    }

private:
    RtMidiOut out_;
    std::string name_;
};

// A scan asked for, answered and taken.
void scan(MidiKeyboard& keyboard) {
    keyboard.poll();
    ASSERT_TRUE(keyboard.waitForScan(5s)) << "the scan did not answer";
    keyboard.serviceInput();
}

// Once a keyboard is gone, its scanning thread closes its clients; the
// server must stay until that is done.
bool scansEnded() { return MidiInput::waitForScanningThreads(5s); }

class KeyboardOverJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new JackServer("tembrel-" + std::to_string(getpid()), JACK_PERIOD); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->ok()) TEMBREL_SKIP("no JACK server: " + server_->reason());
        for (const Track& t : rig.composer.project().tracks) rig.composer.setTrackReverb(t.id, 0);
        keyboard = std::make_unique<MidiKeyboard>(rig.timers, rig.playback, rig.session, &rig.take, SampleLookup{},
                                                  rig.view, makeRtMidiSystem({.alsaDevice = "", .jack = true}));
        keyboard->setOnPortsChanged([this] { ++portChanges; });
    }
    void TearDown() override {
        keyboard.reset();
        EXPECT_TRUE(scansEnded());
    }
    // Waits for what was sent to arrive, then plays and records it.
    void deliver() {
        ASSERT_TRUE(keyboard->waitForInput(5s)) << "nothing arrived";
        keyboard->serviceInput();
    }
    const MidiPort* port(const std::string& name) const {
        for (const MidiPort& p : keyboard->ports())
            if (p.name == name) return &p;
        return nullptr;
    }
    // The time `steps` straight steps after the pattern's first step of this
    // run began, the audio clock moved there.
    double at(double steps) {
        const Transport& t = rig.playback.transport();
        while (t.scheduledSteps().empty()) rig.pump();
        const double time = t.scheduledSteps().front().time + steps * 60.0 / rig.composer.project().bpm / 4;
        rig.pumpTo(time);
        return time;
    }

    static JackServer* server_;
    KeyboardRig rig;
    std::unique_ptr<MidiKeyboard> keyboard;
    int portChanges = 0;
};
JackServer* KeyboardOverJack::server_ = nullptr;

TEST_F(KeyboardOverJack, NotesFromAPortSoundAtOnceAndUntilTheirNoteOff) {
    TestKeys keys("keys");
    scan(*keyboard);
    ASSERT_EQ(keyboard->state(), MidiState::Listening);
    ASSERT_NE(port(keys.name()), nullptr);
    EXPECT_TRUE(port(keys.name())->open);
    ASSERT_TRUE(keys.awaitListener());
    rig.select("violin");

    // Pitch bend and other controllers are not notes.
    keys.send({0xE0, 0x00, 0x50});
    keys.send({0xB0, 1, 90});
    keys.noteOn(67);
    deliver();
    ASSERT_NE(rig.playback.audio().context(), nullptr) << "the first key opens the output";
    EXPECT_EQ(keyboard->keys().sounding(), 1);
    const double down = rig.clock();
    rig.pump(120);
    const double onset = firstSound(rig.left, RATE, 1e-6);
    EXPECT_GE(onset, down + LOOKAHEAD - 1e-9);
    EXPECT_LE(onset, down + LOOKAHEAD + 8 / RATE) << "its first sample is the next frame rendered";
    EXPECT_GT(rms(rig.left, RATE, down + 0.4, down + 0.6), 0.01);

    keys.noteOff(67);
    deliver();
    const double up = rig.clock();
    rig.pump(100);
    EXPECT_LT(lastSound(rig.left, RATE, 1e-4), up + LOOKAHEAD + 0.25);
    EXPECT_EQ(keyboard->keys().sounding(), 0);
}

TEST_F(KeyboardOverJack, ATakePlayedInLandsOnItsStepsAsOneUndoStep) {
    TestKeys keys("keys");
    scan(*keyboard);
    ASSERT_TRUE(keys.awaitListener());
    rig.composer.changeTempo(120);  // a step is 125 ms
    rig.composer.setSwing(0);
    rig.select("piano");
    rig.composer.clearTrack();
    const Project before = rig.composer.project();
    const std::size_t depth = rig.composer.history().undoDepth();
    std::vector<bool> armed;
    keyboard->setOnRecordArmedChanged([&](bool a) { armed.push_back(a); });
    keyboard->setRecordArmed(true);
    rig.playback.transport().startPlayback();

    // A key down just after step 4, up three steps later; a chord tone
    // under it from step 6 for one step.
    at(4.1);
    keys.noteOn(60, 127);
    deliver();
    at(6.1);
    keys.noteOn(64, 64);
    deliver();
    at(7.1);
    keys.noteOff(64);
    deliver();
    at(7.1 + 0.02);
    keys.noteOff(60);
    deliver();
    // A drum hit, whatever the key, in the next pass.
    rig.select("kick");
    at(32 + 9.05);
    keys.noteOn(100);
    deliver();
    keys.noteOff(100);
    deliver();
    rig.playback.stopPlayback();

    const Pattern& a = rig.composer.project().patterns[0];
    const std::vector<Note>& piano = *a.find(rig.trackOf("piano").id);
    ASSERT_EQ(piano.size(), 2u);
    EXPECT_EQ(piano[0].step, 4);
    EXPECT_EQ(piano[0].length, 3);
    EXPECT_EQ(piano[0].pitch, 60);
    EXPECT_EQ(piano[0].velocity, 1.0);
    EXPECT_EQ(piano[1].step, 6);
    EXPECT_EQ(piano[1].length, 1);
    EXPECT_NEAR(piano[1].velocity, modelVelocity(64), 1e-12);
    const std::vector<Note>& kick = *a.find(rig.trackOf("kick").id);
    EXPECT_EQ(std::count_if(kick.begin(), kick.end(), [](const Note& n) { return n.step == 9 && n.pitch == 36; }), 1);
    EXPECT_EQ(rig.composer.history().undoDepth(), depth + 1) << "one take, one undo step";
    rig.composer.restoreHistory(true);
    EXPECT_EQ(rig.composer.project(), before);
    EXPECT_EQ(armed, std::vector<bool>{true});
}

TEST_F(KeyboardOverJack, PortsThatAppearAreListenedToAndOneMayBeTurnedOff) {
    scan(*keyboard);
    EXPECT_EQ(keyboard->state(), MidiState::NoPorts) << "the dummy driver has no MIDI ports";
    const int changes = portChanges;
    auto first = std::make_unique<TestKeys>("first");
    scan(*keyboard);
    EXPECT_GT(portChanges, changes);
    ASSERT_NE(port(first->name()), nullptr);
    EXPECT_EQ(keyboard->state(), MidiState::Listening);
    ASSERT_TRUE(first->awaitListener());
    rig.select("violin");

    // Turned off: its notes are not heard; the other port's are.
    auto second = std::make_unique<TestKeys>("second");
    scan(*keyboard);
    const std::string secondName = second->name();
    ASSERT_TRUE(keyboard->setPortEnabled(secondName, false));
    EXPECT_FALSE(port(secondName)->enabled);
    EXPECT_FALSE(port(secondName)->open);
    second->noteOn(60);
    first->noteOn(62);
    deliver();
    EXPECT_EQ(keyboard->keys().sounding(), 1);
    scan(*keyboard);
    EXPECT_FALSE(port(secondName)->open) << "off for this run, not until the next poll";

    // A port that goes while a key of it is down: nothing keeps sounding.
    first.reset();
    scan(*keyboard);
    EXPECT_EQ(port("keys-first:first"), nullptr);
    EXPECT_EQ(keyboard->keys().sounding(), 0);

    // Off stays off when the port comes back; on again, it is heard.
    second.reset();
    scan(*keyboard);
    EXPECT_EQ(port(secondName), nullptr);
    second = std::make_unique<TestKeys>("second");
    scan(*keyboard);
    ASSERT_NE(port(secondName), nullptr);
    EXPECT_FALSE(port(secondName)->enabled);
    ASSERT_TRUE(keyboard->setPortEnabled(secondName, true));
    EXPECT_FALSE(port(secondName)->open) << "opened by the scanning thread";
    scan(*keyboard);
    EXPECT_TRUE(port(secondName)->open);
    ASSERT_TRUE(second->awaitListener());
    second->noteOn(65);
    deliver();
    EXPECT_EQ(keyboard->keys().sounding(), 1);
    EXPECT_FALSE(keyboard->setPortEnabled("nobody:nothing", false));
}

// Standard error written while `fn` runs.
std::string stderrOf(const std::function<void()>& fn) {
    char path[] = "/tmp/tembrel-stderr-XXXXXX";
    const int file = mkstemp(path);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

TEST(KeyboardWithoutMidi, NoMidiSystemIsAQuietNormalStateAndAServerStartedLaterIsFound) {
    const std::string name = "tembrel-later-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // Before the keyboard's scanning thread is made: it must see the JACK
    // of the server started later.
    tembrel::testing::isolateJack();
    KeyboardRig rig;
    std::unique_ptr<MidiKeyboard> keyboard;
    const std::string printed = stderrOf([&] {
        keyboard = std::make_unique<MidiKeyboard>(rig.timers, rig.playback, rig.session, &rig.take, SampleLookup{},
                                                  rig.view,
                                                  makeRtMidiSystem({.alsaDevice = "/nonexistent/seq", .jack = true}));
        rig.timers.advance(3 * MidiKeyboard::POLL_MS);
        scan(*keyboard);
    });
    EXPECT_EQ(printed, "") << "nothing is printed on a poll";
    EXPECT_EQ(keyboard->state(), MidiState::NoSystem);
    EXPECT_TRUE(keyboard->ports().empty());
    // Nothing else changes: the transport plays, recording arms.
    keyboard->setRecordArmed(true);
    EXPECT_TRUE(keyboard->recordArmed());
    rig.playback.transport().startPlayback();
    rig.pump(200);
    EXPECT_GT(peak(rig.left), 0.01);
    rig.playback.stopPlayback();

    // A JACK server started later is found by the next poll. (No scan is
    // under way while the server's environment is set.)
    ASSERT_TRUE(keyboard->waitForScan(5s));
    JackServer server(name);
    if (!server.ok()) TEMBREL_SKIP("no JACK server: " + server.reason());
    scan(*keyboard);
    EXPECT_EQ(keyboard->state(), MidiState::NoPorts);
    auto keys = std::make_unique<TestKeys>("late");
    scan(*keyboard);
    EXPECT_EQ(keyboard->state(), MidiState::Listening);
    // And one that goes takes the ports with it, with our port still open.
    server.stop();
    // RtMidi cannot close a client of a server that went: kept to the end.
    static auto* dead = new std::vector<std::unique_ptr<TestKeys>>;
    dead->push_back(std::move(keys));
    // The server's end reaches our client on its own thread; a poll after
    // that finds no system.
    for (int i = 0; i < 500 && keyboard->state() != MidiState::NoSystem; ++i) {
        std::this_thread::sleep_for(10ms);
        scan(*keyboard);
    }
    EXPECT_EQ(keyboard->state(), MidiState::NoSystem);
    EXPECT_TRUE(keyboard->ports().empty());
}

// ---- a JACK server that stops answering -------------------------------------

using Clock = std::chrono::steady_clock;

// The server stopped (SIGSTOP), as a wedged one: every request of its
// clients waits on it. Thawed at the latest after `limit`, so a test that
// waits on it still ends with its figures, and no stopped server is left.
class Frozen {
public:
    Frozen(JackServer& server, Clock::duration limit) : server_(server) {
        server_.freeze();
        guard_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return thawed_; })) server_.thaw();
        });
    }
    ~Frozen() { thaw(); }
    void thaw() {
        if (!guard_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            thawed_ = true;
        }
        cv_.notify_all();
        guard_.join();
        server_.thaw();
    }

private:
    JackServer& server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool thawed_ = false;
    std::thread guard_;
};

// The UI thread's loop: the timers move (the keyboard's poll among them),
// the keyboard's wake is served, and every call into the keyboard is
// timed, the longest kept.
class KeyboardOnAStoppedServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.ok()) TEMBREL_SKIP("no JACK server: " + server.reason());
        for (const Track& t : rig.composer.project().tracks) rig.composer.setTrackReverb(t.id, 0);
        rig.select("violin");
    }
    void TearDown() override {
        keyboard.reset();
        EXPECT_TRUE(scansEnded());
    }
    void make() {
        call([&] {
            keyboard = std::make_unique<MidiKeyboard>(rig.timers, rig.playback, rig.session, &rig.take,
                                                      SampleLookup{}, rig.view,
                                                      makeRtMidiSystem({.alsaDevice = "", .jack = true}));
        });
    }
    template <class F>
    void call(F&& f) {
        const auto t = Clock::now();
        f();
        longest = std::max(longest, Clock::now() - t);
    }
    // Runs the loop until `done`; false if that takes longer than `limit`.
    template <class F>
    bool until(F&& done, Clock::duration limit) {
        const auto origin = Clock::now();
        const double base = rig.timers.now();
        while (!done()) {
            if (Clock::now() - origin > limit) return false;
            pollfd p{keyboard->wakeFd(), POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) call([&] { keyboard->serviceInput(); });
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
            call([&] { rig.timers.advance(base + ms - rig.timers.now()); });
        }
        return true;
    }
    // The timer's next `n` polls, one after the other: while the server is
    // stopped nothing answers them, so there is nothing to wait for.
    void polls(int n) {
        for (int i = 0; i < n; ++i) {
            call([&] { rig.timers.advance(MidiKeyboard::POLL_MS); });
            pollfd p{keyboard->wakeFd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) call([&] { keyboard->serviceInput(); });
        }
    }
    const MidiPort* port(const std::string& name) const {
        for (const MidiPort& p : keyboard->ports())
            if (p.name == name) return &p;
        return nullptr;
    }
    bool isOpen(const std::string& name) const { return port(name) && port(name)->open; }
    // A key of `keys` pressed and heard.
    bool sounds(TestKeys& keys, int key) {
        if (!keys.awaitListener()) return false;
        const int before = keyboard->keys().sounding();
        keys.noteOn(key);
        return until([&] { return keyboard->keys().sounding() > before; }, 5s);
    }

    JackServer server{"tembrel-stopped-" + std::to_string(getpid()), JACK_PERIOD};
    KeyboardRig rig;
    std::unique_ptr<MidiKeyboard> keyboard;
    Clock::duration longest{};
};

TEST_F(KeyboardOnAStoppedServer, AServerStoppedAtStartUpNeverHoldsTheUiThread) {
    tembrel::testing::Watchdog watchdog(60s, "a keyboard made while the JACK server is stopped");
    TestKeys keys("keys");
    {
        Frozen frozen(server, 5s);
        make();
        polls(3);
        EXPECT_EQ(keyboard->state(), MidiState::NoSystem) << "no answer yet";
        EXPECT_LT(longest, 100ms) << "the UI thread waited on the stopped server";
    }
    // Once it answers, its port is listened to.
    ASSERT_TRUE(until([&] { return isOpen(keys.name()); }, 5s));
    EXPECT_EQ(keyboard->state(), MidiState::Listening);
    EXPECT_TRUE(sounds(keys, 60));
    EXPECT_LT(longest, 100ms) << "the UI thread waited on the stopped server";
}

TEST_F(KeyboardOnAStoppedServer, AServerStoppedWhileTheKeyboardPollsNeverHoldsTheUiThread) {
    tembrel::testing::Watchdog watchdog(60s, "a keyboard polling while the JACK server is stopped");
    TestKeys first("first");
    make();
    ASSERT_TRUE(until([&] { return isOpen(first.name()); }, 5s));
    // A port that appeared since the last poll: the next poll opens it, a
    // new client of the stopped server.
    TestKeys late("late");
    {
        Frozen frozen(server, 5s);
        polls(3);
        // Turned off while the server does not answer: its notes are no
        // longer heard, whenever its client closes.
        call([&] { EXPECT_TRUE(keyboard->setPortEnabled(first.name(), false)); });
        EXPECT_FALSE(isOpen(first.name()));
        polls(2);
        EXPECT_LT(longest, 100ms) << "the UI thread waited on the stopped server";
    }
    ASSERT_TRUE(until([&] { return isOpen(late.name()); }, 5s));
    EXPECT_FALSE(isOpen(first.name()));
    EXPECT_TRUE(sounds(late, 62));
    call([&] { EXPECT_TRUE(keyboard->setPortEnabled(first.name(), true)); });
    ASSERT_TRUE(until([&] { return isOpen(first.name()); }, 5s));
    EXPECT_TRUE(sounds(first, 64));
    EXPECT_LT(longest, 100ms) << "the UI thread waited on the stopped server";
}

}  // namespace
}  // namespace tembrel::music
