#pragma once
// A note held from a key: the instrument's recipe with its length left
// open, started at once and ended by release() when the key (or the
// sustain pedal) lets go. What a held note sounds like, by instrument:
//
// - Drums (the six drum presets and drum samples) sound their one hit and
//   ignore the release, as their notes ignore the length.
// - Piano and electric keys: each partial decays at its own natural rate
//   (the rate its exponential ramp has in a note of any length), then
//   releases over the instrument's release from where it has got to.
// - Violin, sub bass and dream pad: the attack, then an ease toward the
//   half level every note of theirs ends on (HELD_EASE_SECONDS), then the
//   instrument's release.
// - Celesta and glass pluck, whose whole decay scales with the note's
//   length: they ring as their longest note does; a release ends them when
//   a note held that long would end, and at least KEY_DAMP_SECONDS later.
// - Melodic samples play until the key lets go and end as a note of that
//   length does (25 ms later, with its fade), or at the buffer's end.
//
// UI thread only, like every voice. A release never comes before the
// shortest note the instrument plays (its minimum length) has sounded.

#include <functional>
#include <memory>
#include <string_view>

#include "music/voices/voices.h"

namespace tembrel::music {

inline constexpr double HELD_EASE_SECONDS = 0.3;
inline constexpr double KEY_DAMP_SECONDS = 0.05;

class HeldVoice {
public:
    // Starts the note at `time` (or the context's current time, if later)
    // into `destination`. The same arguments as triggerVoice, less the
    // duration; throws the same UserError for a sample without its audio.
    static std::unique_ptr<HeldVoice> start(audio::BaseAudioContext& context, audio::AudioNode& destination,
                                            std::string_view type, int pitch, double time, double velocity,
                                            LiveSources* live, const SampleInfo* sample = nullptr,
                                            std::shared_ptr<const audio::AudioBuffer> buffer = nullptr);
    HeldVoice(const HeldVoice&) = delete;
    HeldVoice& operator=(const HeldVoice&) = delete;
    ~HeldVoice();

    // Ends the note from `time`, as the instrument ends a note held until
    // then. Only the first call counts. A voice never released sounds until
    // it is silenced (or, for the decaying instruments, dies away).
    void release(double time);
    bool released() const { return !release_; }
    // When the note began sounding, on the context's clock.
    double startTime() const { return when_; }

private:
    HeldVoice(double when, std::function<void(double)> release) : when_(when), release_(std::move(release)) {}

    double when_;
    std::function<void(double)> release_;
};

}  // namespace tembrel::music
