#pragma once
// The standing part of a project's audio graph in one context: a strip per
// track, a shared reverb, a bus compressor, the master gain and meter taps.
// Voices connect into it and end by themselves; the graph stays. The live
// context and the export build it with the same code.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine/engine.h"
#include "music/voices/voices.h"
#include "composer/model/project.h"

namespace tembrel::music {

inline constexpr int METER_WINDOW = 256;
inline constexpr float REVERB_SEND = 0.65f;
inline constexpr float REVERB_WET = 0.6f;

struct Channel {
    std::shared_ptr<audio::GainNode> input;  // track volume when audible, else 0
    std::shared_ptr<audio::StereoPannerNode> pan;
    std::shared_ptr<audio::GainNode> send;  // reverb x 0.65, taken after the input
    std::shared_ptr<audio::AnalyserNode> analyser;  // meter tap: after pan, before the compressor
    std::array<std::uint8_t, 128> data{};

    void disconnect();
};

struct MixerGraph {
    audio::BaseAudioContext* context = nullptr;
    std::shared_ptr<audio::DynamicsCompressorNode> compressor;
    std::shared_ptr<audio::GainNode> master;
    std::shared_ptr<audio::AnalyserNode> analyser;  // master meter tap, after the master gain
    std::shared_ptr<audio::ConvolverNode> reverb;
    std::shared_ptr<audio::GainNode> wet;
    // In the order channels were made (track order, then tracks added later).
    std::vector<std::pair<std::string, Channel>> channels;
    bool hasSolo = false;
    std::array<std::uint8_t, 128> data{};

    Channel* channel(std::string_view trackId);
    void removeChannel(std::string_view trackId);
    // Disconnects every node of the graph.
    void disconnect();
};

// The reverb impulse of a context's rate: two channels of 2.1 s of seeded
// noise (seeds 7721 and 7819) decaying as (1 - i/N)^3.3 x 0.48. Made once
// per rate and shared.
std::shared_ptr<const audio::AudioBuffer> impulseBuffer(float sampleRate);
inline std::shared_ptr<const audio::AudioBuffer> impulseBuffer(const audio::BaseAudioContext& context) {
    return impulseBuffer(context.sampleRate());
}

std::shared_ptr<MixerGraph> createGraph(audio::BaseAudioContext& context, const Project& project);
Channel& createChannel(audio::BaseAudioContext& context, MixerGraph& graph, const Track& track);

// The greatest |byte - 128| / 128 of the analyser's first 128 frames.
double meterLevel(const audio::AnalyserNode& analyser, std::array<std::uint8_t, 128>& data);

// How schedulePatternStep treats a voice that cannot be made (a sample whose
// audio is missing): the export fails with it; playback skips the note.
enum class VoiceFailure { Raise, Skip };

// Makes the voices of every note starting on that step: audible tracks with
// a channel, in track order, notes in stored order. A note running past the
// pattern's end sounds only up to it. Returns false when a voice was
// skipped (VoiceFailure::Skip); with Raise the UserError reaches the caller.
bool schedulePatternStep(audio::BaseAudioContext& context, MixerGraph& graph, const Pattern& pattern, int step,
                         double when, const Project& project, LiveSources* live, const SampleLookup& samples,
                         VoiceFailure onFailure = VoiceFailure::Raise);

}  // namespace tembrel::music
