#pragma once
// The MIDI keyboard as the interface sees it: every input port listened to
// (MidiInput), the keys played live on the selected track (LiveKeys), and
// recording into the playing pattern (TakeRecorder). The window binds a
// menu of the ports and a record button to this; everything here runs on
// the UI thread, and none of it waits on the MIDI system (MidiInput's
// scanning thread does).
//
// The host's event loop watches wakeFd() and calls serviceInput() when it
// is readable, so a note reaches the engine as soon as the MIDI thread has
// queued it (a timer would add up to its period to every note), and a
// scan's answer as soon as it came; a scan is asked for every POLL_MS on
// the timers.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/thread_check.h"
#include "composer/ops/take_port.h"
#include "music/midi/live_keys.h"
#include "music/midi/midi_input.h"
#include "music/midi/take_recorder.h"
#include "music/transport/playback.h"

namespace tembrel::music {

class MidiKeyboard {
public:
    static constexpr double POLL_MS = 1000;

    // take may be null: nothing is recorded then. Asks for the first scan at
    // once; its answer comes through wakeFd().
    MidiKeyboard(Timers& timers, Playback& playback, const TransportSession& session, TakePort* take,
                 SampleLookup samples, LiveAudioView& view, std::unique_ptr<MidiSystem> system = makeRtMidiSystem());
    ~MidiKeyboard();
    MidiKeyboard(const MidiKeyboard&) = delete;
    MidiKeyboard& operator=(const MidiKeyboard&) = delete;

    // ---- the ports' menu ----
    // NoSystem and NoPorts are normal states for the menu to say; NoSystem
    // too until the first scan has answered.
    MidiState state() const { return input_.state(); }
    const std::vector<MidiPort>& ports() const { return input_.ports(); }
    // Turns a port off for this run, or on again; false for an unknown name.
    bool setPortEnabled(std::string_view name, bool enabled);
    // Runs when ports(), a port's state or state() changed (in
    // serviceInput() and setPortEnabled()).
    void setOnPortsChanged(std::function<void()> fn) { onPortsChanged_ = std::move(fn); }

    // ---- the record button (and its shortcut) ----
    void setRecordArmed(bool armed);
    void toggleRecordArmed() { setRecordArmed(!recordArmed()); }
    bool recordArmed() const { return recorder_ ? recorder_->armed() : false; }
    // Runs on every change of recordArmed(), the note limits' disarming too.
    void setOnRecordArmedChanged(std::function<void(bool)> fn) { onArmedChanged_ = std::move(fn); }

    // ---- the event loop ----
    int wakeFd() const { return input_.wakeFd(); }
    // Takes a scan's answer, then plays and records every event that has
    // arrived.
    void serviceInput();
    // Asks for a scan now (the timer does it every POLL_MS); never waits.
    void poll();
    // For tools and tests without an event loop: serviceInput() after
    // either takes what came.
    bool waitForInput(std::chrono::milliseconds timeout) const { return input_.waitForInput(timeout); }
    bool waitForScan(std::chrono::milliseconds timeout) const { return input_.waitForScan(timeout); }

    LiveKeys& keys() { return keys_; }

private:
    void handle(const MidiEvent& event);
    // The audio clock's time of what was heard when the event arrived.
    double heardTime(std::int64_t arrivalNs) const;

    ThreadOwner owner_;
    Timers& timers_;
    Playback& playback_;
    MidiInput input_;
    LiveKeys keys_;
    std::unique_ptr<TakeRecorder> recorder_;
    double eventHeard_ = 0;
    Timers::Id pollId_ = 0;
    std::function<void()> onPortsChanged_;
    std::function<void(bool)> onArmedChanged_;
};

}  // namespace tembrel::music
