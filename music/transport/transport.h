#pragma once
// Real-time playback on the live context. Timing comes from the audio
// clock: a 25 ms timer schedules every step that begins within the next
// 0.12 s, and a frame loop shows the steps whose time has come.
//
// Everything here runs on the UI thread, the one that makes the transport:
// its entry points stop the program when called from another.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "music/transport/transport_ports.h"
#include "composer/util/timers.h"
#include "base/thread_check.h"

namespace tembrel::music {

inline constexpr double SCHEDULER_MS = 25;
inline constexpr double LOOKAHEAD_SECONDS = 0.12;
inline constexpr double LATE_LIMIT_SECONDS = 0.25;
inline constexpr double RESTART_OFFSET_SECONDS = 0.02;
inline constexpr double START_OFFSET_SECONDS = 0.055;
inline constexpr int MAX_STEPS_PER_TICK = 64;
inline constexpr int MASTER_METER_CELLS = 10;
// Steps of the count-in before a recording plays (one bar).
inline constexpr int COUNT_IN_STEPS = 16;
// How long scheduled steps are remembered: a played note is placed on the
// steps that sounded when it was heard.
inline constexpr double SCHEDULED_MEMORY_SECONDS = 4;

class Transport {
public:
    struct QueuedStep {
        double time;
        int step;
        int clip;
        std::string patternId;
    };
    // A step as it was scheduled: its time and length on the audio clock
    // (tempo and swing as they were then), and which step of which pattern it
    // played. `index` counts the steps since the start, the count-in's too;
    // a count-in step plays no pattern.
    struct ScheduledStep {
        double time;
        double duration;
        long index;
        int step;
        int clip;
        std::string patternId;
        bool countIn;
    };

    Transport(LiveSound& sound, TransportSession& session, TransportView& view, Timers& timers);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // From nextStep and nextClip, once audio is ready. Of two starts in quick
    // succession only the later proceeds; a pause or stop meanwhile cancels it.
    // While it waits, isStarting() and the play button shows it pending.
    void startPlayback();
    // Stops sound and keeps the position: playing again repeats the step
    // last shown.
    void pausePlayback();
    // Stops sound and returns to the start.
    void stopPlayback();
    // One timer tick.
    void scheduler();
    void scheduleClick(double time, bool accent);
    // One display frame.
    void drawPlayback();
    void resetMeters();

    // Choosing a song clip: stops; the next start begins with that clip.
    void chooseClip(int clip);
    // Turning the loop switch on: a playback about to end goes on.
    void loopTurnedOn();
    // While on, every start with the metronome on first plays a bar of
    // clicks (recording is armed).
    void setCountIn(bool on) { countIn_ = on; }
    // Runs after playback has started (true) and after it paused or stopped
    // (false), before the position is reset.
    void setOnPlayingChanged(std::function<void(bool playing)> fn) { onPlayingChanged_ = std::move(fn); }
    // The steps scheduled in the last SCHEDULED_MEMORY_SECONDS and those
    // ahead, in time order; kept from a stop until the next start.
    const std::deque<ScheduledStep>& scheduledSteps() const { return scheduled_; }

    bool isPlaying() const { return isPlaying_; }
    // A start is waiting for audio to be ready.
    bool isStarting() const { return starting_; }
    std::uint64_t generation() const { return generation_; }
    double nextTime() const { return nextTime_; }
    int nextStep() const { return nextStep_; }
    int nextClip() const { return nextClip_; }
    int currentStep() const { return currentStep_; }
    int currentClip() const { return currentClip_; }
    std::optional<double> finishAt() const { return finishAt_; }
    const std::deque<QueuedStep>& visualQueue() const { return visualQueue_; }

    // "bar:beat:step", two digits each: 37 gives "03:02:02".
    static std::string positionText(int step);
    // Master meter cells lit for a level: those whose index is below level x 18.
    static int meterCells(double level);

private:
    const Pattern* patternToPlay() const;
    const Pattern* selectedPattern() const;
    void cancelTimers();
    void setStarting(bool starting);

    LiveSound& sound_;
    TransportSession& session_;
    TransportView& view_;
    Timers& timers_;
    ThreadOwner owner_;

    bool isPlaying_ = false;
    bool starting_ = false;
    std::uint64_t generation_ = 0;
    double nextTime_ = 0;
    int nextStep_ = 0;
    int nextClip_ = 0;
    std::deque<QueuedStep> visualQueue_;
    int currentStep_ = -1;
    int currentClip_ = 0;
    std::optional<double> finishAt_;
    bool countIn_ = false;
    int countInLeft_ = 0;
    long scheduledIndex_ = 0;
    std::deque<ScheduledStep> scheduled_;
    std::function<void(bool)> onPlayingChanged_;
    Timers::Id schedulerId_ = 0;
    Timers::Id rafId_ = 0;
    // One notice per playback about notes that could not sound.
    bool missingNoticeShown_ = false;
    // Guards callbacks that may outlive this object (ensureAudio's done).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tembrel::music
