/*
 * Turns live key presses into notes of the playing pattern. A press is mapped from heard time to a
 * fractional step position, added at once with length 1 and, unless it is a drum hit, remembered
 * per key in held_. The release maps its time the same way and sets the final length.
 */
#include "music/midi/take_recorder.h"

#include <algorithm>
#include <cmath>

#include "composer/model/instruments.h"
#include "music/midi/midi_event.h"

namespace tembrel::music {

TakeRecorder::TakeRecorder(Transport& transport, const TransportSession& session, TakePort& take,
                           std::function<double()> heardNow)
    : transport_(transport), session_(session), take_(take), heardNow_(std::move(heardNow)) {}

void TakeRecorder::setArmed(bool armed) {
    if (armed == armed_) return;
    armed_ = armed;
    transport_.setCountIn(armed);
    // Held keys get their length before endTake() closes the take. If the transport is already
    // stopped, playingChanged() has closed it.
    if (!armed && transport_.isPlaying()) {
        finishAll(heardNow_());
        take_.endTake();
    }
}

std::optional<double> TakeRecorder::position(const std::deque<Transport::ScheduledStep>& steps, double time) {
    if (steps.empty()) return std::nullopt;
    // The last step that began at or before `time` (or the first).
    auto after = std::upper_bound(steps.begin(), steps.end(), time,
                                  [](double t, const Transport::ScheduledStep& s) { return t < s.time; });
    const auto& s = after == steps.begin() ? *after : *std::prev(after);
    // With step 16 starting at 2.0 and lasting 0.125, a time of 2.08 gives 16.64. A time before
    // the first step gives a negative fraction.
    double fraction = (time - s.time) / s.duration;
    // A gap where the schedule restarted after falling behind belongs to the
    // step after it.
    if (after != steps.end() && after != steps.begin()) fraction = std::min(fraction, 1.0);
    return static_cast<double>(s.index) + fraction;
}

void TakeRecorder::noteOn(int key, int velocity, double heard) {
    if (!armed_ || !transport_.isPlaying() || key < 0 || key > 127) return;
    const auto& steps = transport_.scheduledSteps();
    const std::optional<double> at = position(steps, heard);
    if (!at) return;
    // Position 16.64 rounds to step 17; with a front index of 10 that is subscript 7, which relies
    // on the steps' indexes being consecutive.
    const long nearest = std::lround(*at) - steps.front().index;
    if (nearest < 0 || nearest >= static_cast<long>(steps.size())) return;
    const Transport::ScheduledStep& step = steps[static_cast<std::size_t>(nearest)];
    if (step.countIn) return;
    const Project& project = session_.project();
    const Track* track = project.findTrack(session_.editor().selectedTrack);
    if (!track) return;
    const Instrument inst = instrument(project, track->type);
    if (!inst.drum && (key < MIN_PITCH || key > MAX_PITCH)) return;
    const TakeResult result = take_.addTakeNote(
        {step.patternId, track->id, step.step, inst.drum ? inst.pitch : key, 1, modelVelocity(velocity)});
    if (result.landing == TakeLanding::LimitReached) {
        // The take is over: what is still held keeps the length it landed with.
        for (Held& h : held_) h.active = false;
        // Cleared before the callback, so a listener reading armed() sees false.
        armed_ = false;
        transport_.setCountIn(false);
        if (onArmedChanged_) onArmedChanged_(false);
        return;
    }
    if (inst.drum || (result.landing != TakeLanding::Added && result.landing != TakeLanding::Updated)) return;
    held_[static_cast<std::size_t>(key)] = {result.noteId, step.patternId, track->id, *at, true};
}

void TakeRecorder::soundEnd(int key, double heard) {
    if (key < 0 || key > 127) return;
    Held& h = held_[static_cast<std::size_t>(key)];
    if (!h.active) return;
    h.active = false;
    const std::optional<double> at = position(transport_.scheduledSteps(), heard);
    if (!at) return;
    // Measured from the unrounded start: pressed at 4.4 and released at 6.1 is 1.7 steps, so
    // length 2.
    const int length = std::max(1, static_cast<int>(std::lround(*at - h.start)));
    take_.setTakeNoteLength(h.patternId, h.trackId, h.noteId, length);
}

void TakeRecorder::finishAll(double heard) {
    for (int key = 0; key < 128; ++key) soundEnd(key, heard);
}

void TakeRecorder::playingChanged(bool playing, double heard) {
    if (playing) {
        // Positions count from the transport's start, so one kept from an earlier run would give a
        // wrong length.
        for (Held& h : held_) h.active = false;
        return;
    }
    if (!armed_) return;
    finishAll(heard);
    take_.endTake();
}

}  // namespace tembrel::music
