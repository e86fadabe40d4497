// MidiInput's scanning thread over a MIDI system of the test's whose scans
// wait at a gate, as a wedged server holds them: the UI thread never waits
// on it, a stuck scan is not asked again, and an input that goes while its
// scan is stuck leaves it everything it still touches, to close where it
// opened (under ASan a touch of freed memory fails here).

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "music/midi/midi_input.h"
#include "tests/support/watchdog.h"

namespace tembrel::music {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the test's system did, shared with it: the input's scanning thread
// may keep the system after the input and the test's checks are gone.
struct Book {
    struct Connection {
        std::string port;
        MidiDeliver deliver = nullptr;
        void* user = nullptr;
        bool closed = false;
        std::thread::id closedOn;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ports;
    int scans = 0;
    int passes = 1000;  // scans that may go on before one waits
    bool waiting = false;
    std::vector<std::shared_ptr<Connection>> opened;
    bool holdCloses = false;  // a close waits until this is cleared
    int closedFd = -1;        // each close writes its port's name here

    // The scanning thread.
    void gate() {
        std::unique_lock lock(mutex);
        ++scans;
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [this] { return passes > 0; });
        --passes;
        waiting = false;
    }
    void shut() {
        std::lock_guard lock(mutex);
        passes = 0;
    }
    void releaseCloses() {
        {
            std::lock_guard lock(mutex);
            holdCloses = false;
        }
        changed.notify_all();
    }
    void let(int n) {
        {
            std::lock_guard lock(mutex);
            passes += n;
        }
        changed.notify_all();
    }
    bool awaitWaiting() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [this] { return waiting && passes == 0; });
    }
    int scanCount() {
        std::lock_guard lock(mutex);
        return scans;
    }
    std::shared_ptr<Connection> connection(const std::string& port) {
        std::lock_guard lock(mutex);
        for (auto it = opened.rbegin(); it != opened.rend(); ++it)
            if ((*it)->port == port) return *it;
        return nullptr;
    }
    // A note-on from the port, on "the MIDI system's thread" (the test's):
    // never after its connection closed, as a real system promises.
    bool play(const std::string& port, unsigned char key) {
        auto c = connection(port);
        std::lock_guard lock(mutex);
        if (!c || c->closed) return false;
        const unsigned char bytes[] = {0x90, key, 100};
        c->deliver(c->user, bytes, sizeof bytes);
        return true;
    }
};

class GatedSystem final : public MidiSystem {
public:
    explicit GatedSystem(std::shared_ptr<Book> book) : book_(std::move(book)) {}

    bool scan(std::vector<std::string>& ports) override {
        book_->gate();
        std::lock_guard lock(book_->mutex);
        ports = book_->ports;
        return true;
    }
    std::unique_ptr<MidiConnection> open(const std::string& port, MidiDeliver deliver, void* user) override {
        auto c = std::make_shared<Book::Connection>();
        c->port = port;
        c->deliver = deliver;
        c->user = user;
        std::lock_guard lock(book_->mutex);
        book_->opened.push_back(c);
        return std::make_unique<Open>(book_, c);
    }
    std::string_view name() const override { return "Test"; }

private:
    struct Open final : MidiConnection {
        Open(std::shared_ptr<Book> b, std::shared_ptr<Book::Connection> c) : book(std::move(b)), connection(std::move(c)) {}
        ~Open() override {
            std::unique_lock lock(book->mutex);
            book->changed.wait(lock, [this] { return !book->holdCloses; });
            connection->closed = true;
            connection->closedOn = std::this_thread::get_id();
            if (book->closedFd >= 0) {
                const std::string line = connection->port + "\n";
                [[maybe_unused]] const auto written = write(book->closedFd, line.data(), line.size());
            }
        }
        std::shared_ptr<Book> book;
        std::shared_ptr<Book::Connection> connection;
    };
    std::shared_ptr<Book> book_;
};

class InputOnAStuckSystem : public ::testing::Test {
protected:
    void SetUp() override {
        book->ports = {"a"};
        input = std::make_unique<MidiInput>(std::make_unique<GatedSystem>(book));
        scan();
        ASSERT_EQ(input->state(), MidiState::Listening);
    }
    void TearDown() override {
        book->let(1000);
        input.reset();
        EXPECT_TRUE(MidiInput::waitForScanningThreads(5s));
    }
    void scan() {
        input->poll();
        ASSERT_TRUE(input->waitForScan(5s));
        input->takeScan();
    }
    const MidiPort* port(const std::string& name) const {
        for (const MidiPort& p : input->ports())
            if (p.name == name) return &p;
        return nullptr;
    }
    std::vector<int> keysDrained() {
        std::vector<int> keys;
        input->drain([&](const MidiEvent& e) { keys.push_back(e.key); });
        return keys;
    }
    template <class F>
    Clock::duration timed(F&& f) {
        const auto t = Clock::now();
        f();
        return Clock::now() - t;
    }

    std::shared_ptr<Book> book = std::make_shared<Book>();
    std::unique_ptr<MidiInput> input;
};

TEST_F(InputOnAStuckSystem, AStuckScanIsNotAskedAgainAndTheInputGoesWithoutWaitingForIt) {
    tembrel::testing::Watchdog watchdog(30s, "an input going while its scan is stuck");
    book->shut();
    book->ports = {"a", "b"};
    input->poll();
    ASSERT_TRUE(book->awaitWaiting());
    // The polls of seconds while it is stuck: none waits, none adds a scan
    // or a thread.
    for (int i = 0; i < 5; ++i) EXPECT_LT(timed([&] { input->poll(); }), 20ms);
    EXPECT_FALSE(input->waitForScan(50ms));
    EXPECT_EQ(book->scanCount(), 2);
    EXPECT_EQ(MidiInput::scanningThreads(), 1);
    // The ports already open are still heard.
    ASSERT_TRUE(book->play("a", 60));
    ASSERT_TRUE(input->waitForInput(5s));
    EXPECT_EQ(keysDrained(), std::vector<int>{60});

    // Gone while its scan is stuck: within the bound, and what it opened
    // is still open, its queue and wake alive for the system's thread.
    EXPECT_LT(timed([&] { input.reset(); }), MidiInput::CLOSE_WAIT + 30ms);
    EXPECT_TRUE(book->play("a", 62));
    EXPECT_FALSE(book->connection("a")->closed);

    // The scan returns: "b", opened after the input went, and "a" close on
    // the scanning thread, with no scan after.
    book->let(1000);
    ASSERT_TRUE(MidiInput::waitForScanningThreads(5s));
    for (const char* name : {"a", "b"}) {
        const auto c = book->connection(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_TRUE(c->closed) << name;
        EXPECT_NE(c->closedOn, std::this_thread::get_id()) << name << " closed on the UI thread";
    }
    EXPECT_EQ(book->scanCount(), 2);
}

TEST_F(InputOnAStuckSystem, APortTurnedOffIsNotTakenBackByTheAnswerOfAScanUnderWay) {
    book->shut();
    input->poll();
    ASSERT_TRUE(book->awaitWaiting());
    // Off while that scan, which began with it on, is stuck: its notes are
    // not heard from now on.
    EXPECT_TRUE(input->setPortEnabled("a", false));
    EXPECT_TRUE(input->takeLost());
    EXPECT_FALSE(port("a")->open);
    EXPECT_TRUE(book->play("a", 60));

    // That scan answers with "a" open; the one turning it off asked for
    // waits at the gate.
    book->let(1);
    pollfd p{input->wakeFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the answer wakes the UI thread";
    EXPECT_FALSE(input->takeScan()) << "nothing changed";
    ASSERT_FALSE(book->connection("a")->closed);
    EXPECT_FALSE(port("a")->open);
    EXPECT_FALSE(port("a")->enabled);
    EXPECT_EQ(input->state(), MidiState::NoPorts);
    EXPECT_TRUE(book->play("a", 61));
    EXPECT_FALSE(input->waitForInput(20ms)) << "a port turned off woke the UI thread";
    EXPECT_TRUE(keysDrained().empty());

    // The next scan closes it, on the scanning thread.
    book->let(1000);
    ASSERT_TRUE(input->waitForScan(5s));
    input->takeScan();
    EXPECT_TRUE(book->connection("a")->closed);
    EXPECT_NE(book->connection("a")->closedOn, std::this_thread::get_id());
    EXPECT_FALSE(port("a")->open);
}

TEST_F(InputOnAStuckSystem, APortTurnedOffAndOnWhileAScanIsStuckIsHeardAgain) {
    book->shut();
    input->poll();
    ASSERT_TRUE(book->awaitWaiting());
    EXPECT_TRUE(input->setPortEnabled("a", false));
    EXPECT_TRUE(book->play("a", 60));
    EXPECT_TRUE(input->setPortEnabled("a", true));
    EXPECT_FALSE(port("a")->open) << "until a scan says so";

    // Neither scan closed it: the same connection, heard again, without
    // what came while it was off.
    book->let(1000);
    ASSERT_TRUE(input->waitForScan(5s));
    EXPECT_TRUE(input->takeScan());
    EXPECT_TRUE(port("a")->open);
    EXPECT_EQ(book->opened.size(), 1u);
    EXPECT_TRUE(keysDrained().empty());
    ASSERT_TRUE(book->play("a", 64));
    ASSERT_TRUE(input->waitForInput(5s));
    EXPECT_EQ(keysDrained(), std::vector<int>{64});
}

// The process's end, in a child: this same program started again with
// TEMBREL_MIDI_EXIT set, which ends as that asks before any test runs. (A
// fork alone would share whatever lock a thread of the tests held.) It
// writes the names of the ports its input's thread closed to its standard
// output.
[[noreturn]] void endAsAsked(bool stuck) {
    static std::shared_ptr<Book> book = std::make_shared<Book>();
    book->ports = {"a"};
    book->closedFd = STDOUT_FILENO;
    auto input = std::make_unique<MidiInput>(std::make_unique<GatedSystem>(book));
    input->poll();
    if (!input->waitForScan(5s)) _exit(3);
    input->takeScan();
    if (stuck) {
        book->shut();
        input->poll();
        if (!book->awaitWaiting()) _exit(3);
    } else {
        // Its close is still under way when the input has gone.
        std::lock_guard lock(book->mutex);
        book->holdCloses = true;
    }
    input.reset();
    // Registered after the input's own: runs first, as the exit begins.
    std::atexit([] { book->releaseCloses(); });
    std::exit(0);
}

[[maybe_unused]] const bool asked = [] {
    if (const char* mode = std::getenv("TEMBREL_MIDI_EXIT")) endAsAsked(std::string_view(mode) == "stuck");
    return false;
}();

// What the child closed, then how it ended.
std::string exitWith(bool stuck) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string("TEMBREL_MIDI_EXIT=") + (stuck ? "stuck" : "closing"));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return "no child";
    }
    std::string text;
    char buffer[64];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            kill(child, SIGKILL);
            text += "hung ";
            break;
        }
        const auto n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text + (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "killed");
}

TEST(InputAtExit, TheProcessEndsWithAScanStuckAndOnlyAfterTheCloseUnderWay) {
    EXPECT_EQ(exitWith(true), "exit 0") << "a stuck scan: nothing closes, and the end does not wait for it";
    EXPECT_EQ(exitWith(false), "a\nexit 0") << "a close under way ends before the process does";
}

}  // namespace
}  // namespace tembrel::music
