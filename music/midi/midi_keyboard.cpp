/*
 * Feeds MIDI events to the live keys and, when there is a take to record into, to a recorder, and
 * asks for a new port scan at a fixed interval. serviceInput() takes the scan's answer and drains
 * the queues into handle(), which stores the time each event was heard before passing it on. The
 * keys' end callback carries only a key number, so it reads that stored time to close the recorded
 * note.
 */
#include "music/midi/midi_keyboard.h"

#include <chrono>

namespace tembrel::music {

namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MidiKeyboard::MidiKeyboard(Timers& timers, Playback& playback, const TransportSession& session, TakePort* take,
                           SampleLookup samples, LiveAudioView& view, std::unique_ptr<MidiSystem> system)
    : timers_(timers), playback_(playback), input_(std::move(system)),
      keys_(playback.audio(), session, std::move(samples), timers,
            [&view](const std::string& text) { view.notice(text); }) {
    if (take) {
        recorder_ = std::make_unique<TakeRecorder>(playback.transport(), session, *take,
                                                   [this] { return heardTime(steadyNs()); });
        recorder_->setOnArmedChanged([this](bool armed) {
            if (onArmedChanged_) onArmedChanged_(armed);
        });
        playback.transport().setOnPlayingChanged([this](bool playing) {
            recorder_->playingChanged(playing, heardTime(steadyNs()));
        });
        keys_.setOnSoundEnd([this](int key) { recorder_->soundEnd(key, eventHeard_); });
    }
    // The first scan is asked for now, not one interval later; serviceInput() takes its answer.
    input_.poll();
    pollId_ = timers_.setInterval(POLL_MS, [this] { poll(); });
}

// The timers and the transport are only referenced and may live on, so their callbacks into this
// object are removed first.
MidiKeyboard::~MidiKeyboard() {
    timers_.clear(pollId_);
    if (recorder_) playback_.transport().setOnPlayingChanged({});
    keys_.setOnSoundEnd({});
}

bool MidiKeyboard::setPortEnabled(std::string_view name, bool enabled) {
    owner_.check("MidiKeyboard::setPortEnabled");
    if (!input_.setPortEnabled(name, enabled)) return false;
    // Keys are not kept per port, so losing one port releases them all.
    if (input_.takeLost()) keys_.releaseAll();
    if (onPortsChanged_) onPortsChanged_();
    return true;
}

void MidiKeyboard::setRecordArmed(bool armed) {
    owner_.check("MidiKeyboard::setRecordArmed");
    if (!recorder_ || armed == recorder_->armed()) return;
    eventHeard_ = heardTime(steadyNs());
    recorder_->setArmed(armed);
    if (onArmedChanged_) onArmedChanged_(armed);
}

void MidiKeyboard::poll() {
    owner_.check("MidiKeyboard::poll");
    input_.poll();
}

void MidiKeyboard::serviceInput() {
    owner_.check("MidiKeyboard::serviceInput");
    const bool changed = input_.takeScan();
    // After takeScan(), so newly opened ports are drained too, and before takeLost(), since
    // draining is what notices dropped events.
    input_.drain([this](const MidiEvent& e) { handle(e); });
    // A port that went or overflowed may never send the note-offs of its
    // keys: nothing may sound on for good.
    if (input_.takeLost()) {
        // These releases have no event of their own; without this their notes would end at the
        // time of the last event.
        eventHeard_ = heardTime(steadyNs());
        keys_.releaseAll();
    }
    if (changed && onPortsChanged_) onPortsChanged_();
}

void MidiKeyboard::handle(const MidiEvent& event) {
    eventHeard_ = heardTime(event.arrivalNs);
    switch (event.kind) {
        case MidiEvent::Kind::NoteOn:
            // A key still sounding ends first (and its recorded note with it).
            keys_.noteOn(event.key, event.value);
            if (recorder_) recorder_->noteOn(event.key, event.value, eventHeard_);
            break;
        // The recorder is not told here: the keys report the end, which the pedal may delay.
        case MidiEvent::Kind::NoteOff: keys_.noteOff(event.key); break;
        case MidiEvent::Kind::Sustain: keys_.sustain(event.value != 0); break;
    }
}

// Moves a steady-clock arrival onto the audio clock, at the point the player was hearing then.
// With the context at 10 s, an event 4 ms old and 20 ms of output latency, the result is 9.976. It
// is 0 without a context, and a context that is not a live one counts as having no latency.
double MidiKeyboard::heardTime(std::int64_t arrivalNs) const {
    audio::BaseAudioContext* context = playback_.audio().context();
    if (!context) return 0;
    double latency = 0;
    if (const auto* live = dynamic_cast<const audio::AudioContext*>(context)) latency = live->outputLatency();
    const double since = static_cast<double>(steadyNs() - arrivalNs) / 1e9;
    return context->currentTime() - since - latency;
}

}  // namespace tembrel::music
