/*
 * Builds the mixer's node graph and starts voices into it. A voice enters its channel's input,
 * passes the pan and the channel's meter tap, and reaches the compressor, the master gain and the
 * output; a second branch leaves after the pan through the send and the shared reverb and joins
 * again at the compressor. createGraph() wires the shared nodes first, because createChannel()
 * connects to them, and schedulePatternStep() then looks channels up by track id.
 */
#include "music/mixer/graph.h"

#include <algorithm>
#include <cmath>

#include "music/mixer/timing.h"
#include "music/voices/noise.h"
#include "composer/model/editor_state.h"
#include "base/error.h"

namespace tembrel::music {

void Channel::disconnect() {
    // The null check lets a channel or graph whose nodes were not all created be disconnected too.
    for (audio::AudioNode* n : {static_cast<audio::AudioNode*>(input.get()), static_cast<audio::AudioNode*>(pan.get()),
                                static_cast<audio::AudioNode*>(send.get()),
                                static_cast<audio::AudioNode*>(analyser.get())})
        if (n) n->disconnect();
}

// A linear search by id, null when the track has no channel. The pointer goes into the channels
// vector, so adding or removing a channel can invalidate it.
Channel* MixerGraph::channel(std::string_view trackId) {
    for (auto& [id, ch] : channels)
        if (id == trackId) return &ch;
    return nullptr;
}

void MixerGraph::removeChannel(std::string_view trackId) {
    std::erase_if(channels, [&](const auto& entry) { return entry.first == trackId; });
}

void MixerGraph::disconnect() {
    for (audio::AudioNode* n :
         {static_cast<audio::AudioNode*>(analyser.get()), static_cast<audio::AudioNode*>(compressor.get()),
          static_cast<audio::AudioNode*>(reverb.get()), static_cast<audio::AudioNode*>(wet.get()),
          static_cast<audio::AudioNode*>(master.get())})
        if (n) n->disconnect();
    for (auto& [id, ch] : channels) ch.disconnect();
}

std::shared_ptr<const audio::AudioBuffer> impulseBuffer(float sampleRate) {
    static PerRateBuffers buffers([](float rate) {
        // Rounded up to whole frames: 48000 Hz gives 100800.
        const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(rate) * 2.1));
        auto buffer = std::make_shared<audio::AudioBuffer>(2, frames, rate);
        // One envelope for both channels: its pow is most of the work.
        std::vector<double> envelope(frames);
        // The envelope starts at 1 and has fallen to about 0.10 halfway (0.5 to the power 3.3).
        for (std::size_t i = 0; i < frames; ++i) envelope[i] = std::pow(1.0 - static_cast<double>(i) / frames, 3.3);
        for (int c = 0; c < 2; ++c) {
            // A different seed for each side keeps left and right from being the same noise, so
            // the reverb has width.
            const auto noise = seededNoise(frames, 7721 + c * 98);
            auto out = buffer->getChannelData(c);
            for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(noise[i] * envelope[i] * 0.48);
        }
        return buffer;
    });
    return buffers.get(sampleRate);
}

std::shared_ptr<MixerGraph> createGraph(audio::BaseAudioContext& context, const Project& project) {
    auto graph = std::make_shared<MixerGraph>();
    graph->context = &context;
    graph->compressor = context.createDynamicsCompressor();
    graph->master = context.createGain();
    graph->analyser = context.createAnalyser();
    graph->reverb = context.createConvolver();
    graph->wet = context.createGain();
    graph->compressor->threshold().setValue(-12);
    graph->compressor->knee().setValue(10);
    graph->compressor->ratio().setValue(8);
    graph->compressor->attack().setValue(0.003f);
    graph->compressor->release().setValue(0.14f);
    graph->master->gain().setValue(static_cast<float>(project.master));
    graph->analyser->setFftSize(METER_WINDOW);
    graph->reverb->setBuffer(impulseBuffer(context));
    graph->wet->gain().setValue(REVERB_WET);
    graph->reverb->connect(*graph->wet);
    graph->wet->connect(*graph->compressor);
    graph->compressor->connect(*graph->master);
    graph->master->connect(*graph->analyser);
    graph->analyser->connect(context.destination());
    // Set before the channels are made: createChannel() reads it to decide which tracks are
    // audible.
    graph->hasSolo = anySolo(project);
    for (const Track& track : project.tracks) createChannel(context, *graph, track);
    return graph;
}

Channel& createChannel(audio::BaseAudioContext& context, MixerGraph& graph, const Track& track) {
    Channel ch;
    ch.input = context.createGain();
    ch.pan = context.createStereoPanner();
    // The channel and its voices read nothing of the other channels: an
    // export's threads can share the channels out.
    ch.pan->renderSeparately();
    ch.send = context.createGain();
    ch.analyser = context.createAnalyser();
    ch.analyser->setFftSize(METER_WINDOW);
    // Mute wins over solo: a track with both set is silent. A silent track still gets its full
    // channel, with the input gain at 0, and since the send comes after the input it feeds no
    // reverb either.
    const bool on = !track.mute && (!graph.hasSolo || track.solo);
    ch.input->gain().setValue(on ? static_cast<float>(track.volume) : 0.f);
    ch.pan->pan().setValue(static_cast<float>(track.pan));
    ch.send->gain().setValue(static_cast<float>(track.reverb * REVERB_SEND));
    ch.input->connect(*ch.pan);
    ch.pan->connect(*ch.analyser);
    ch.analyser->connect(*graph.compressor);
    ch.pan->connect(*ch.send);
    ch.send->connect(*graph.reverb);
    // A second call for the same track replaces its channel in place, so it keeps its position in
    // the list. The old nodes are disconnected before the assignment drops the channel's pointers
    // to them.
    if (Channel* existing = graph.channel(track.id)) {
        existing->disconnect();
        *existing = std::move(ch);
        return *existing;
    }
    graph.channels.emplace_back(track.id, std::move(ch));
    // This reference, like the pointer from channel(), holds only until the vector changes.
    return graph.channels.back().second;
}

double meterLevel(const audio::AnalyserNode& analyser, std::array<std::uint8_t, 128>& data) {
    analyser.getByteTimeDomainData(data);
    int peak = 0;
    // Byte 128 is the zero line, so silence gives 0. Byte 0 gives 1.0, while byte 255 gives
    // 127/128, just under it.
    for (std::uint8_t b : data) peak = std::max(peak, std::abs(static_cast<int>(b) - 128));
    return peak / 128.0;
}

bool schedulePatternStep(audio::BaseAudioContext& context, MixerGraph& graph, const Pattern& pattern, int step,
                         double when, const Project& project, LiveSources* live, const SampleLookup& samples,
                         VoiceFailure onFailure) {
    bool allMade = true;
    // Solo is worked out from the project passed in, not from graph.hasSolo, so the choice of
    // tracks follows the project's current state.
    const bool solo = anySolo(project);
    for (const Track& track : project.tracks) {
        if (track.mute || (solo && !track.solo)) continue;
        Channel* ch = graph.channel(track.id);
        if (!ch) continue;
        const std::vector<Note>* notes = pattern.find(track.id);
        if (!notes) continue;
        const SampleInfo* sample = nullptr;
        std::shared_ptr<const audio::AudioBuffer> buffer;
        bool resolved = false;
        for (const Note& note : *notes) {
            if (note.step != step) continue;
            // The sample is looked up at the track's first note on this step and shared by the
            // others. The flag, rather than a null check, also keeps a failed lookup from being
            // repeated for each note.
            if (!resolved) {
                resolved = true;
                sample = project.findSample(track.type);
                if (sample && samples) buffer = samples(sample->id);
            }
            // In a pattern of 16 steps, a note of length 4 on step 14 is cut to min(4, 2) = 2
            // steps.
            const double duration = noteDuration(step, std::min(note.length, pattern.length - step), project);
            try {
                triggerVoice(context, *ch->input, track.type, note.pitch, when, duration, note.velocity, live, sample,
                             buffer);
            } catch (const UserError&) {
                // Raise leaves at the first failure, with the voices of earlier notes already
                // made. Skip goes on with the remaining notes. Exceptions other than UserError
                // pass through in both modes.
                if (onFailure == VoiceFailure::Raise) throw;
                allMade = false;
            }
        }
    }
    return allMade;
}

}  // namespace tembrel::music
