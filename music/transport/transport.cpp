/*
 * Plays by scheduling steps ahead of the audio clock and drawing them once the clock reaches them.
 * startPlayback asks for audio, resets the run's state and starts two loops: scheduler, on an
 * interval, sends steps to the sound and queues them in visualQueue_, and drawPlayback, on each
 * frame, takes the due ones to move the display. nextStep_ and nextClip_ therefore run ahead of
 * what is heard, while currentStep_ and currentClip_ follow it. pausePlayback ends both loops, and
 * stopPlayback adds the rewind.
 */
#include "music/transport/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "music/mixer/timing.h"
#include "composer/i18n/i18n.h"

namespace tembrel::music {

namespace {

std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return tr(e.what());
    } catch (...) {
        return tr("Output audio tidak tersedia. Periksa perangkat suara.");
    }
}

}  // namespace

Transport::Transport(LiveSound& sound, TransportSession& session, TransportView& view, Timers& timers)
    : sound_(sound), session_(session), view_(view), timers_(timers) {}

Transport::~Transport() {
    *alive_ = false;
    cancelTimers();
}

void Transport::cancelTimers() {
    if (schedulerId_) timers_.clear(schedulerId_);
    if (rafId_) timers_.clear(rafId_);
    schedulerId_ = rafId_ = 0;
}

// Bar, beat and sixteenth, each counted from 1: step 22 gives 02:02:03. Negative steps, such as
// the -1 of a stopped transport, read as step 0.
std::string Transport::positionText(int step) {
    const int s = std::max(0, step);
    char buf[40];  // room for any int, so the compiler can see nothing is cut
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 16 + 1, (s % 16) / 4 + 1, s % 4 + 1);
    return buf;
}

// Lights a cell for each index below level * 18, so 0.5 asks for 9, with MASTER_METER_CELLS as the
// ceiling.
int Transport::meterCells(double level) {
    int n = 0;
    for (int i = 0; i < MASTER_METER_CELLS; ++i)
        if (i < level * 18) ++n;
    return n;
}

// Falls back to the first pattern when the selected id is not in the project; null only when there
// are no patterns.
const Pattern* Transport::selectedPattern() const {
    const Project& project = session_.project();
    if (const Pattern* p = project.findPattern(session_.editor().selectedPattern)) return p;
    return project.patterns.empty() ? nullptr : &project.patterns.front();
}

const Pattern* Transport::patternToPlay() const {
    if (session_.editor().mode == PlayMode::Pattern) return selectedPattern();
    const Project& project = session_.project();
    // An empty song or a clip index past its end gives null, which makes scheduler stop playback.
    if (nextClip_ < 0 || nextClip_ >= static_cast<int>(project.song.size())) return nullptr;
    return project.findPattern(project.song[nextClip_]);
}

void Transport::startPlayback() {
    owner_.check("Transport::startPlayback");
    // A later start or a pause raises generation_ again, so a callback holding an older token
    // knows that its start was called off.
    const std::uint64_t token = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    // Shared because the callback can run after this function has returned. It also shows whether
    // the audio answered during the call itself.
    auto answered = std::make_shared<bool>(false);
    sound_.ensureAudio([this, token, alive, answered](std::exception_ptr error) {
        *answered = true;
        if (alive.expired()) return;
        owner_.check("Transport::startPlayback (audio ready)");
        if (generation_ == token) setStarting(false);
        if (error) {
            view_.notice(errorText(error));
            return;
        }
        if (generation_ != token || isPlaying_) return;
        isPlaying_ = true;
        finishAt_.reset();
        nextTime_ = sound_.currentTime() + START_OFFSET_SECONDS;
        visualQueue_.clear();
        scheduled_.clear();
        scheduledIndex_ = 0;
        countInLeft_ = countIn_ && session_.editor().metronome ? COUNT_IN_STEPS : 0;
        missingNoticeShown_ = false;
        sound_.updateGraph();
        view_.setPlayButton(true, tr("Jeda"));
        if (onPlayingChanged_) onPlayingChanged_(true);
        // The first tick runs directly, so sound is queued without waiting a whole timer interval.
        scheduler();
        if (!isPlaying_) return;  // the first tick found nothing to play
        schedulerId_ = timers_.setInterval(SCHEDULER_MS, [this] { scheduler(); });
        if (rafId_) timers_.clear(rafId_);
        rafId_ = timers_.requestFrame([this](double) { drawPlayback(); });
    });
    // Audio that is ready at once shows no waiting.
    if (!*answered && generation_ == token) setStarting(true);
}

void Transport::setStarting(bool starting) {
    if (starting_ == starting) return;
    starting_ = starting;
    view_.setPlayPending(starting);
}

void Transport::pausePlayback() {
    owner_.check("Transport::pausePlayback");
    // Calls off a start still waiting for audio, even when nothing is playing yet.
    ++generation_;
    const bool wasPlaying = isPlaying_;
    isPlaying_ = false;
    setStarting(false);
    cancelTimers();
    countInLeft_ = 0;
    if (wasPlaying && onPlayingChanged_) onPlayingChanged_(false);
    // Resumes from the last step drawn, not from nextStep_, which is already ahead by the steps
    // scheduled but not yet heard. The max turns the stopped value -1 into 0.
    nextStep_ = std::max(0, currentStep_);
    nextClip_ = currentClip_;
    visualQueue_.clear();
    finishAt_.reset();
    sound_.silence();
    view_.setPlayButton(false, tr("Putar"));
    resetMeters();
}

void Transport::stopPlayback() {
    owner_.check("Transport::stopPlayback");
    pausePlayback();
    // Has to follow pausePlayback, which sets nextStep_ and nextClip_ from the current position.
    nextStep_ = 0;
    nextClip_ = 0;
    currentStep_ = -1;
    currentClip_ = 0;
    view_.setPosition(positionText(0));
    view_.markStep(-1);
    view_.markClip(-1);
    view_.lightBeat(-1);
    view_.setPlayhead(-1);
}

void Transport::chooseClip(int clip) {
    owner_.check("Transport::chooseClip");
    stopPlayback();
    // Set after stopPlayback, which puts both clip indices back to 0.
    nextClip_ = clip;
    currentClip_ = clip;
}

void Transport::scheduleClick(double time, bool accent) {
    owner_.check("Transport::scheduleClick");
    sound_.click(time, accent);
}

void Transport::loopTurnedOn() {
    owner_.check("Transport::loopTurnedOn");
    // If the end was already fixed but not yet reached, scheduler carries on from nextTime_;
    // nextStep_ had wrapped to 0 by then.
    finishAt_.reset();
}

void Transport::scheduler() {
    owner_.check("Transport::scheduler");
    if (!isPlaying_ || !sound_.hasGraph()) return;
    const double now = sound_.currentTime();
    if (nextTime_ < now - LATE_LIMIT_SECONDS) {
        // Fallen behind: resume from the same step a little ahead of now.
        nextTime_ = now + RESTART_OFFSET_SECONDS;
        visualQueue_.clear();
    }
    const Project& project = session_.project();
    while (!scheduled_.empty() && scheduled_.front().time + scheduled_.front().duration < now - SCHEDULED_MEMORY_SECONDS)
        scheduled_.pop_front();
    // Fills the lookahead window, stopping early once an end is fixed or the step cap for one tick
    // is reached.
    for (int count = 0; nextTime_ < now + LOOKAHEAD_SECONDS && !finishAt_ && count < MAX_STEPS_PER_TICK; ++count) {
        const Pattern* pattern = patternToPlay();
        if (!pattern) {
            stopPlayback();
            return;
        }
        if (countInLeft_ > 0) {
            // A bar of clicks before the pattern, timed as its first bar.
            const int i = COUNT_IN_STEPS - countInLeft_--;
            if (i % 4 == 0) scheduleClick(nextTime_, i == 0);
            const double duration = stepDuration(i, project);
            // Count-in steps are numbered below zero, the last being -1, and they stay out of
            // visualQueue_, so the display does not move during them.
            scheduled_.push_back({nextTime_, duration, scheduledIndex_++, i - COUNT_IN_STEPS, nextClip_, pattern->id, true});
            nextTime_ += duration;
            continue;
        }
        // The pattern may have been shortened since the last tick, leaving nextStep_ past its end.
        if (nextStep_ >= pattern->length) nextStep_ = 0;
        if (!sound_.playStep(*pattern, nextStep_, nextTime_) && !missingNoticeShown_) {
            // The other notes go on; one notice per playback says why some are silent.
            missingNoticeShown_ = true;
            view_.notice(tr("Sampel belum tersedia. Buka ulang proyek."));
        }
        // A click on each beat, accented on steps 0, 16, 32 and so on, the first of each bar.
        if (session_.editor().metronome && nextStep_ % 4 == 0) scheduleClick(nextTime_, nextStep_ % 16 == 0);
        visualQueue_.push_back({nextTime_, nextStep_, nextClip_, pattern->id});
        const double duration = stepDuration(nextStep_, project);
        scheduled_.push_back({nextTime_, duration, scheduledIndex_++, nextStep_, nextClip_, pattern->id, false});
        nextTime_ += duration;
        ++nextStep_;
        if (nextStep_ >= pattern->length) {
            nextStep_ = 0;
            if (session_.editor().mode == PlayMode::Song) {
                ++nextClip_;
                if (nextClip_ >= static_cast<int>(project.song.size())) {
                    nextClip_ = 0;
                    // nextTime_ already includes the last step, so this is the moment that step
                    // ends. Scheduling halts here, and drawPlayback stops playback when the clock
                    // arrives.
                    if (!session_.editor().loop) finishAt_ = nextTime_;
                }
            } else if (!session_.editor().loop) {
                finishAt_ = nextTime_;
            }
        }
    }
}

void Transport::drawPlayback() {
    owner_.check("Transport::drawPlayback");
    // This frame has fired and its id is spent; zero keeps cancelTimers from clearing it.
    rafId_ = 0;
    if (!isPlaying_) return;
    const double now = sound_.currentTime();
    std::optional<QueuedStep> due;
    // After a slow frame several steps may be due; only the latest is shown and the earlier ones
    // are dropped.
    while (!visualQueue_.empty() && visualQueue_.front().time <= now) {
        due = std::move(visualQueue_.front());
        visualQueue_.pop_front();
    }
    if (due) {
        currentStep_ = due->step;
        currentClip_ = due->clip;
        const bool song = session_.editor().mode == PlayMode::Song;
        if (song && session_.editor().selectedPattern != due->patternId) session_.followPattern(due->patternId);
        const int s = currentStep_;
        view_.setPosition(positionText(s));
        view_.markStep(s);
        view_.lightBeat((s % 16) / 4);
        view_.markClip(song ? currentClip_ : -1);
        // The playhead is a percentage of the pattern: step 4 of 16 gives 25.
        if (const Pattern* p = selectedPattern()) view_.setPlayhead(static_cast<double>(s) / p->length * 100);
    }
    if (sound_.hasGraph()) {
        view_.setMasterMeter(meterCells(sound_.masterLevel()));
        if (session_.editor().editTab == EditTab::Mixer)
            sound_.channelLevels([this](const std::string& trackId, double level) {
                view_.setChannelMeter(trackId, std::min(100.0, level * 220));
            });
    }
    if (finishAt_ && now >= *finishAt_) {
        // Returns without asking for another frame, which ends the drawing loop.
        stopPlayback();
        return;
    }
    rafId_ = timers_.requestFrame([this](double) { drawPlayback(); });
}

void Transport::resetMeters() {
    owner_.check("Transport::resetMeters");
    view_.resetMeters();
}

}  // namespace tembrel::music
