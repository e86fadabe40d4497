#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "audio/engine/audio_buffer.h"
#include "audio/engine/nodes.h"
#include "audio/engine/tap_node.h"

namespace tembrel::audio {

class ContextCore;
class Processor;

enum class AudioContextState { Suspended, Running, Closed };

// What the live and offline contexts share: the node factories, the clock,
// and the delivery of the render's events to the UI thread.
//
// Threads: the thread that makes the context is its UI thread. Every method
// here is UI-thread only unless marked otherwise (debug builds assert it).
// The render runs on another thread (RtAudio's callback or the offline
// worker); the two meet only in two bounded lock-free queues.
//
// Events (source `ended`, state changes, offline suspension and completion)
// never run handlers on the render thread: they wait until the UI thread
// calls dispatchEvents() or waitForEvents(). A GUI host calls
// dispatchEvents() from a timer; a command-line loop or a test blocks in
// waitForEvents().
class BaseAudioContext {
public:
    virtual ~BaseAudioContext();
    BaseAudioContext(const BaseAudioContext&) = delete;
    BaseAudioContext& operator=(const BaseAudioContext&) = delete;

    float sampleRate() const;
    // Seconds rendered so far, advancing in steps of one 128-frame quantum.
    // Any thread.
    double currentTime() const;
    AudioContextState state() const { return state_; }
    // Called on the UI thread after each change of state().
    void setOnStateChange(std::function<void()> handler) { onStateChange_ = std::move(handler); }
    AudioDestinationNode& destination() { return *destination_; }

    std::shared_ptr<GainNode> createGain();
    std::shared_ptr<StereoPannerNode> createStereoPanner();
    std::shared_ptr<BiquadFilterNode> createBiquadFilter();
    std::shared_ptr<OscillatorNode> createOscillator();
    std::shared_ptr<AudioBufferSourceNode> createBufferSource();
    std::shared_ptr<ConvolverNode> createConvolver();
    std::shared_ptr<DynamicsCompressorNode> createDynamicsCompressor();
    std::shared_ptr<AnalyserNode> createAnalyser();
    std::shared_ptr<TapNode> createTap(std::size_t frames);
    // Any thread. Throws std::invalid_argument outside the standard's ranges.
    std::shared_ptr<AudioBuffer> createBuffer(int numberOfChannels, std::size_t length,
                                              float sampleRate) const;
    // Decodes any format FFmpeg reads into a buffer at this context's rate,
    // keeping the file's channel count. Throws DecodeError (a
    // std::runtime_error) on bytes it cannot decode; never changes `bytes`.
    // Any thread; it does not touch the graph.
    std::shared_ptr<AudioBuffer> decodeAudioData(std::span<const std::uint8_t> bytes) const;

    // Runs the handlers of every event that has arrived, in arrival order,
    // and frees retired processors. Returns the number of handlers run.
    int dispatchEvents();
    // Blocks until at least one event has arrived or the timeout passed, then
    // dispatches. Returns the number of handlers run.
    int waitForEvents(std::chrono::milliseconds timeout);

    // Sources started and not yet ended (diagnostics, tests).
    std::size_t activeSourceCount() const { return activeSources_.size(); }
    // Nodes whose processor is alive (diagnostics, tests): a long render
    // must not pile these up.
    std::size_t liveNodeCount() const;

    ContextCore& core() { return *core_; }

protected:
    BaseAudioContext(float sampleRate, int destinationChannels, bool offline);
    void setState(AudioContextState state);
    // Runs `ended` handlers and frees what the render let go of.
    int dispatchRenderEvents();
    // Handles at most one control event posted by the render side
    // (offline), first dispatching the render events that precede it.
    // Returns the number of handlers run.
    virtual int dispatchControlEvents() { return 0; }
    // Stops the render thread for good; the UI thread then owns the graph.
    void shutDownRender();

    std::shared_ptr<ContextCore> core_;

private:
    friend class AudioScheduledSourceNode;
    template <class T>
    std::shared_ptr<T> make();
    void sourceStarted(AudioScheduledSourceNode& node);

    std::shared_ptr<AudioDestinationNode> destination_;
    std::unordered_map<const Processor*, std::shared_ptr<AudioScheduledSourceNode>> activeSources_;
    AudioContextState state_ = AudioContextState::Suspended;
    std::function<void()> onStateChange_;
};

}  // namespace tembrel::audio
