#include "music/midi/midi_system.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <RtMidi.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace tembrel::music {

namespace {

// RtMidi reports through this once it is set: nothing is printed, and the
// caller looks at the state instead (a port that did not open is not open).
void quietError(RtMidiError::Type, const std::string&, void*) {}
void quietJack(const char*) {}

// libjack prints to standard error when no server answers: on every scan of
// a machine without JACK. Process-wide; RtAudio's JACK back end does the same.
void silenceJack() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

// Set on a JACK thread when the server has gone.
using Gone = std::shared_ptr<std::atomic<bool>>;

// RtMidi's clients of a JACK server that went: closing them crashes in
// libjack, so they are kept, unclosed and unused, for the life of the
// process. Connections close on their input's scanning thread, and an input
// gone while its thread was stuck leaves that thread running beside the
// next input's.
void keepDeadClient(std::unique_ptr<RtMidiIn> in) {
    static auto* mutex = new std::mutex;
    static auto* clients = new std::vector<std::unique_ptr<RtMidiIn>>;
    std::lock_guard lock(*mutex);
    clients->push_back(std::move(in));
}

class RtConnection final : public MidiConnection {
public:
    RtConnection(std::unique_ptr<RtMidiIn> in, MidiDeliver deliver, void* user, Gone gone)
        : in_(std::move(in)), deliver_(deliver), user_(user), gone_(std::move(gone)) {}
    ~RtConnection() override {
        // Closing joins RtMidi's ALSA thread or deactivates the JACK client:
        // no delivery runs once this returns. A client of a JACK server that
        // went calls nothing any more.
        if (gone_ && gone_->load(std::memory_order_acquire))
            keepDeadClient(std::move(in_));
        else
            in_.reset();
    }

    static void onMessage(double, std::vector<unsigned char>* message, void* self) {
        auto* c = static_cast<RtConnection*>(self);
        if (message && !message->empty()) c->deliver_(c->user_, message->data(), message->size());
    }
    RtMidiIn& in() { return *in_; }

private:
    std::unique_ptr<RtMidiIn> in_;
    MidiDeliver deliver_;
    void* user_;
    Gone gone_;
};

class RtMidiSystem final : public MidiSystem {
public:
    explicit RtMidiSystem(RtMidiOptions options) : options_(std::move(options)) { silenceJack(); }
    ~RtMidiSystem() override { closeSystem(); }

    bool scan(std::vector<std::string>& ports) override {
        ports.clear();
        if (jackGone_ && jackGone_->load(std::memory_order_acquire)) closeSystem();
        if (api_ == RtMidi::UNSPECIFIED && !openSystem()) return false;
        if (api_ == RtMidi::LINUX_ALSA) {
            const unsigned count = alsa_->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                std::string name = alsa_->getPortName(i);
                if (!name.empty()) ports.push_back(std::move(name));
            }
            return true;
        }
        if (const char** names = jack_get_ports(jack_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (const char** n = names; *n; ++n) ports.emplace_back(*n);
            jack_free(names);
        }
        return true;
    }

    std::unique_ptr<MidiConnection> open(const std::string& port, MidiDeliver deliver, void* user) override {
        if (api_ == RtMidi::UNSPECIFIED) return nullptr;
        try {
            auto in = std::make_unique<RtMidiIn>(api_, options_.clientName);
            in->setErrorCallback(quietError);
            auto connection = std::make_unique<RtConnection>(std::move(in), deliver, user,
                                                             api_ == RtMidi::UNIX_JACK ? jackGone_ : nullptr);
            RtMidiIn& rt = connection->in();
            rt.ignoreTypes(true, true, true);
            rt.setCallback(&RtConnection::onMessage, connection.get());
            const unsigned count = rt.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                if (rt.getPortName(i) != port) continue;
                rt.openPort(i, "keys");
                if (!rt.isPortOpen()) return nullptr;
                return connection;
            }
        } catch (const RtMidiError&) {
            // Refused by the back end: the port is left closed; the next scan tries again.
        }
        return nullptr;
    }

    std::string_view name() const override {
        switch (api_) {
            case RtMidi::LINUX_ALSA: return "ALSA";
            case RtMidi::UNIX_JACK: return "JACK";
            default: return {};
        }
    }

private:
    bool openSystem() {
        // The sequencer's device is looked at first: ALSA prints when its
        // open fails, and a machine without it would print on every scan.
        if (!options_.alsaDevice.empty() && access(options_.alsaDevice.c_str(), R_OK | W_OK) == 0) {
            try {
                alsa_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, options_.clientName);
                alsa_->setErrorCallback(quietError);
                api_ = RtMidi::LINUX_ALSA;
                return true;
            } catch (const RtMidiError&) {
                alsa_.reset();
            }
        }
        if (!options_.jack) return false;
        // Our own client lists the ports and learns when the server goes;
        // RtMidi's JACK client would warn on standard error when none runs.
        jack_status_t status{};
        jack_ = jack_client_open(options_.clientName.c_str(), JackNoStartServer, &status);
        if (!jack_) return false;
        jackGone_ = std::make_shared<std::atomic<bool>>(false);
        // The flag itself, not this object: the callback may come as we close.
        jack_on_shutdown(jack_, &RtMidiSystem::onJackShutdown, jackGone_.get());
        if (jack_activate(jack_) != 0) {
            jack_client_close(jack_);
            jack_ = nullptr;
            return false;
        }
        api_ = RtMidi::UNIX_JACK;
        return true;
    }

    void closeSystem() {
        alsa_.reset();
        if (jack_) jack_client_close(jack_);
        jack_ = nullptr;
        // Connections still open keep the flag they were given.
        jackGone_.reset();
        api_ = RtMidi::UNSPECIFIED;
    }

    // On a JACK thread.
    static void onJackShutdown(void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true, std::memory_order_release); }

    RtMidiOptions options_;
    RtMidi::Api api_ = RtMidi::UNSPECIFIED;
    std::unique_ptr<RtMidiIn> alsa_;
    jack_client_t* jack_ = nullptr;
    Gone jackGone_;
};

}  // namespace

std::unique_ptr<MidiSystem> makeRtMidiSystem(RtMidiOptions options) {
    return std::make_unique<RtMidiSystem>(std::move(options));
}

std::string midiPortLabel(std::string_view name) {
    // "Keystation 49:Keystation 49 MIDI 1 20:0" -> "Keystation 49:Keystation 49 MIDI 1"
    const auto space = name.rfind(' ');
    if (space == std::string_view::npos) return std::string(name);
    const std::string_view tail = name.substr(space + 1);
    const auto colon = tail.find(':');
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (colon == std::string_view::npos || !digits(tail.substr(0, colon)) || !digits(tail.substr(colon + 1)))
        return std::string(name);
    return std::string(name.substr(0, space));
}

}  // namespace tembrel::music
