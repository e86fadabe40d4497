#pragma once
// Instrument voices: one short chain of nodes per note, built on the UI
// thread, started and stopped on the context's clock, and torn down by
// itself when its last source has ended. The same code serves the live
// context and the export's offline one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "audio/engine/engine.h"
#include "composer/model/project.h"

namespace tembrel::music {

// Decoded audio of the project's samples by sample id; null when absent.
using SampleLookup = std::function<std::shared_ptr<const audio::AudioBuffer>(std::string_view id)>;

// The sources of the live context still sounding or waiting to sound.
// Silencing stops them all at once. UI thread only.
class LiveSources {
public:
    void add(const std::shared_ptr<audio::AudioScheduledSourceNode>& source) { sources_.insert(source); }
    void remove(const audio::AudioScheduledSourceNode* source);
    // Stops every source at once and forgets them.
    void stopAll();
    std::size_t size() const { return sources_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const std::shared_ptr<audio::AudioScheduledSourceNode>& p) const {
            return std::hash<const void*>()(p.get());
        }
        std::size_t operator()(const audio::AudioScheduledSourceNode* p) const { return std::hash<const void*>()(p); }
    };
    struct Eq {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return raw(a) == raw(b);
        }
        static const void* raw(const std::shared_ptr<audio::AudioScheduledSourceNode>& p) { return p.get(); }
        static const void* raw(const audio::AudioScheduledSourceNode* p) { return p; }
    };
    std::unordered_set<std::shared_ptr<audio::AudioScheduledSourceNode>, Hash, Eq> sources_;
};

inline constexpr double DEFAULT_VELOCITY = 0.7;

// 440 x 2^((pitch - 69) / 12).
double pitchFrequency(double pitch);

// The noise buffer of a context's rate: one channel of 2 s of seededNoise
// with the default seed. Made once per rate and shared: every noise burst
// plays the same noise from its first frame.
std::shared_ptr<const audio::AudioBuffer> noiseBuffer(const audio::BaseAudioContext& context);

// Sounds one note into destination. A start already past sounds at once.
// live (null for the export) collects the voice's sources for silencing.
// A type beginning "sample_" plays the sample: sample is its record and
// buffer its decoded audio; either missing raises UserError "Sampel belum
// tersedia. Buka ulang proyek." and makes nothing. Built-in types never raise.
void triggerVoice(audio::BaseAudioContext& context, audio::AudioNode& destination, std::string_view type, int pitch,
                  double time, double duration, double velocity, LiveSources* live, const SampleInfo* sample = nullptr,
                  std::shared_ptr<const audio::AudioBuffer> buffer = nullptr);

void triggerSample(audio::BaseAudioContext& context, audio::AudioNode& destination, int pitch, double time,
                   double duration, double velocity, LiveSources* live, const SampleInfo* sample,
                   std::shared_ptr<const audio::AudioBuffer> buffer);

}  // namespace tembrel::music
