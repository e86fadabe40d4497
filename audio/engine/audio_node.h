#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "audio/engine/audio_param.h"

namespace tembrel::audio {

class ContextCore;
class Processor;

enum class ChannelCountMode { Max, ClampedMax, Explicit };
enum class ChannelInterpretation { Speakers, Discrete };

// The UI half of a graph node. Every node pairs this object (made, connected
// and driven on the UI thread) with a processor the audio thread runs; the two
// halves talk only through the context's command queue.
//
// Lifetime: a node lives while the UI holds a shared_ptr to it, while a node
// upstream is connected to it (connections own their destination), and while
// it is a started source that has not yet delivered `ended`. Dropping the
// last reference retires the processor; it is freed later on the UI thread.
//
// All methods are UI-thread only (debug builds assert it).
class AudioNode : public std::enable_shared_from_this<AudioNode> {
public:
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    // Connects output 0 to the destination's input 0 and returns the
    // destination for chaining. Throws std::invalid_argument when the
    // destination belongs to another context or when the connection would
    // close a cycle (the graph has no delay node to break one), and
    // std::logic_error when the destination has no input.
    AudioNode& connect(AudioNode& destination);
    // Adds this node's output, down-mixed to mono, to the parameter's value
    // sample by sample (a-rate) or per quantum (k-rate).
    void connect(AudioParam& destination);
    // Disconnects every outgoing connection. Never throws.
    void disconnect();
    // A hint for an offline render on several threads: this node and what
    // flows into it alone (a mixer channel with its voices) render as one
    // part, beside the other such parts. Changes nothing the render makes.
    void renderSeparately();

    virtual int numberOfInputs() const { return 1; }
    virtual int numberOfOutputs() const { return 1; }
    int channelCount() const { return channelCount_; }
    ChannelCountMode channelCountMode() const { return channelCountMode_; }
    ChannelInterpretation channelInterpretation() const { return channelInterpretation_; }

    float sampleRate() const;
    // The context's time, as the UI thread sees it.
    double currentTime() const;

protected:
    AudioNode(std::shared_ptr<ContextCore> core, Processor* processor, int channelCount,
              ChannelCountMode mode, ChannelInterpretation interpretation);
    // Registers the processor with the render graph; call at the end of a
    // subclass constructor, after its parameters exist.
    void attach();
    std::unique_ptr<AudioParam> makeParam(int index, float defaultValue, float minValue,
                                          float maxValue, AutomationRate rate);
    ContextCore& core() const { return *core_; }
    Processor* processor() const { return processor_; }

private:
    friend class BaseAudioContext;
    friend class AudioParam;
    bool reaches(const AudioNode* target) const;

    std::shared_ptr<ContextCore> core_;
    Processor* processor_;  // owned here until handed to the audio thread for retirement
    std::vector<std::shared_ptr<AudioNode>> outputs_;
    int channelCount_;
    ChannelCountMode channelCountMode_;
    ChannelInterpretation channelInterpretation_;
};

// Oscillators and buffer sources: started and stopped on the context's clock.
class AudioScheduledSourceNode : public AudioNode {
public:
    int numberOfInputs() const override { return 0; }
    // Starts at `when` (seconds); a time already past starts at once. Throws
    // std::logic_error when called twice, std::invalid_argument for a
    // negative or non-finite time.
    void start(double when = 0.0);
    // Stops at `when`, or at once for a time already past. Throws
    // std::logic_error before start. A later call replaces the stop time.
    void stop(double when = 0.0);
    // Called once on the UI thread (from dispatchEvents/waitForEvents) after
    // the source has stopped or run out, in live and offline contexts alike.
    // The handler is dropped after it ran, which breaks reference cycles of
    // handlers that capture their own voice.
    void setOnEnded(std::function<void()> handler) { onEnded_ = std::move(handler); }
    bool started() const { return started_; }

protected:
    using AudioNode::AudioNode;
    void sendStart(double when, double offset, double duration);

private:
    friend class BaseAudioContext;
    std::function<void()> onEnded_;
    bool started_ = false;
};

// The context's output. Owned by the context; connect to it with
// `node.connect(context.destination())`.
class AudioDestinationNode : public AudioNode {
public:
    AudioDestinationNode(std::shared_ptr<ContextCore> core, int channels);
    int numberOfOutputs() const override { return 0; }
    int maxChannelCount() const { return channelCount(); }
};

}  // namespace tembrel::audio
