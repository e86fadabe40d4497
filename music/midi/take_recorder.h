#pragma once
// Recording from the keyboard. While armed and playing (pattern or song
// mode), a played note lands in the selected track of the pattern that
// plays: its start on the nearest step, placed on the steps as they were
// scheduled (so the swing and any tempo change are taken out), its length
// the steps it was held (at least one, cut at the pattern's end), its
// velocity the key's. A drum track records its hits as steps. The pattern
// loops and the take overdubs; the take ends at stop or pause, on
// disarming, or at the note limits (the composer shows the toast, and the
// recorder disarms). A take is one undo step (TakePort).
//
// Times are "heard" times: the audio clock's time of what the player heard
// when the key went down (the clock less the output's latency). UI thread.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "composer/ops/take_port.h"
#include "music/transport/transport.h"
#include "music/transport/transport_ports.h"

namespace tembrel::music {

class TakeRecorder {
public:
    // heardNow: the heard time at this moment (for a stop or a disarm while
    // a key is down).
    TakeRecorder(Transport& transport, const TransportSession& session, TakePort& take,
                 std::function<double()> heardNow);

    // Arming also asks the transport for a count-in on the next start (when
    // the metronome is on). Disarming while playing ends the take.
    void setArmed(bool armed);
    bool armed() const { return armed_; }
    // Runs when arming changed by itself (the note limits ended a take).
    void setOnArmedChanged(std::function<void(bool)> fn) { onArmedChanged_ = std::move(fn); }

    void noteOn(int key, int velocity, double heard);
    // The key's sound was let go (note-off, or the pedal after it).
    void soundEnd(int key, double heard);
    // The transport started or stopped.
    void playingChanged(bool playing, double heard);

    // The position of a heard time on the scheduled steps: the step count
    // since the start, with the fraction of the step it is into. Null with
    // nothing scheduled.
    static std::optional<double> position(const std::deque<Transport::ScheduledStep>& steps, double time);

private:
    struct Held {
        std::string noteId, patternId, trackId;
        double start = 0;  // position() of its note-on
        bool active = false;
    };
    void finishAll(double heard);

    Transport& transport_;
    const TransportSession& session_;
    TakePort& take_;
    std::function<double()> heardNow_;
    std::function<void(bool)> onArmedChanged_;
    bool armed_ = false;
    std::array<Held, 128> held_{};
};

}  // namespace tembrel::music
