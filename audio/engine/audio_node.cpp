/*
 * Implements the UI-side graph nodes: each change to the graph is checked here first and then sent
 * to the render as a Command that carries raw processor or connection pointers. outputs_ mirrors
 * the outgoing edges on the UI side; it keeps downstream nodes alive and is what the cycle check
 * walks. A source is started once, stopped after that, and registered with the context so it stays
 * alive until its end is reported.
 */
#include "audio/engine/audio_node.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/engine/base_audio_context.h"
#include "audio/engine/render/context_core.h"
#include "audio/engine/render/node_processors.h"

namespace tembrel::audio {

// Only stores the processor. Parameters made by makeParam are initialised directly rather than
// through the queue, so they must exist before attach() makes the processor known to the core.
AudioNode::AudioNode(std::shared_ptr<ContextCore> core, Processor* processor, int channelCount,
                     ChannelCountMode mode, ChannelInterpretation interpretation)
    : core_(std::move(core)), processor_(processor), channelCount_(channelCount), channelCountMode_(mode),
      channelInterpretation_(interpretation) {}

AudioNode::~AudioNode() {
    // The render thread unlinks the processor and hands it back for freeing.
    Command c;
    c.type = CommandType::RemoveNode;
    c.processor = processor_;
    // Runs before the members are destroyed, so core_ is still valid. Releasing outputs_
    // afterwards may destroy downstream nodes, whose own RemoveNode commands then follow this one.
    core_->send(c);
}

void AudioNode::attach() { core_->addProcessor(processor_); }

std::unique_ptr<AudioParam> AudioNode::makeParam(int index, float defaultValue, float minValue, float maxValue,
                                                 AutomationRate rate) {
    // Plain new, because the AudioParam constructor is private and open to AudioNode as a friend,
    // which std::make_unique is not.
    return std::unique_ptr<AudioParam>(
        new AudioParam(*this, processor_->params[index], defaultValue, minValue, maxValue, rate));
}

float AudioNode::sampleRate() const { return core_->sampleRate; }
double AudioNode::currentTime() const { return core_->currentTime(); }

// Depth-first walk along outputs_. A node reaches itself, so connecting a node to itself counts as
// a cycle. The recursion ends because connect() refuses any edge that would close a loop.
bool AudioNode::reaches(const AudioNode* target) const {
    if (this == target) return true;
    for (const auto& next : outputs_) {
        if (next->reaches(target)) return true;
    }
    return false;
}

AudioNode& AudioNode::connect(AudioNode& destination) {
    core_->assertUiThread();
    // All checks come before the allocation, so a refused connection leaves both the graph and the
    // queue untouched.
    if (destination.core_ != core_) throw std::invalid_argument("connect: the nodes belong to different contexts");
    if (numberOfOutputs() == 0) throw std::logic_error("connect: this node has no output");
    if (destination.numberOfInputs() == 0) throw std::logic_error("connect: the destination has no input");
    if (destination.reaches(this)) throw std::invalid_argument("connect: the connection would close a cycle");
    for (const auto& existing : outputs_) {
        if (existing.get() == &destination) return destination;  // connecting twice is one connection
    }
    auto* conn = new (core_->arena()) Connection;
    conn->source = processor_;
    conn->target = destination.processor_;
    // -1 marks the node's audio input; zero and up is the index of a parameter.
    conn->param = -1;
    outputs_.push_back(destination.shared_from_this());
    Command c;
    c.type = CommandType::Connect;
    c.pointer = conn;
    core_->send(c);
    return destination;
}

void AudioNode::connect(AudioParam& destination) {
    core_->assertUiThread();
    AudioNode& owner = destination.owner();
    if (owner.core_ != core_) throw std::invalid_argument("connect: the nodes belong to different contexts");
    if (numberOfOutputs() == 0) throw std::logic_error("connect: this node has no output");
    // Edges into parameters are stored in outputs_ as edges to the owning node, so a loop that
    // runs through a parameter is caught too.
    if (owner.reaches(this)) throw std::invalid_argument("connect: the connection would close a cycle");
    auto* conn = new (core_->arena()) Connection;
    conn->source = processor_;
    conn->target = owner.processor_;
    // The distance from the start of the params array is the index: a parameter at params + 2
    // gives 2.
    conn->param = static_cast<int>(&destination.processor_ - owner.processor_->params);
    outputs_.push_back(owner.shared_from_this());
    Command c;
    c.type = CommandType::Connect;
    c.pointer = conn;
    core_->send(c);
}

void AudioNode::disconnect() {
    core_->assertUiThread();
    if (outputs_.empty()) return;
    Command c;
    c.type = CommandType::DisconnectAll;
    c.processor = processor_;
    // Sent before outputs_ is cleared, since clearing may destroy destinations and send their
    // RemoveNode commands.
    core_->send(c);
    outputs_.clear();
}

void AudioNode::renderSeparately() {
    core_->assertUiThread();
    Command c;
    c.type = CommandType::RenderSeparately;
    c.processor = processor_;
    core_->send(c);
}

void AudioScheduledSourceNode::start(double when) { sendStart(when, 0, -1); }

void AudioScheduledSourceNode::sendStart(double when, double offset, double duration) {
    core().assertUiThread();
    if (started_) throw std::logic_error("start: the source was already started");
    if (!std::isfinite(when) || when < 0) throw std::invalid_argument("start: time must be finite and not negative");
    // Set only after the checks, so a call refused for a bad time can be repeated. It is never
    // reset, which makes a source single-use.
    started_ = true;
    Command c;
    c.code = SourceProcessor::START;
    c.processor = processor();
    // For example, 0.0001 s at 48000 Hz is frame 4.8, so the source starts on frame 5 and c.d is
    // 0.2. The clamp keeps rounding from pushing that fraction below 0 or up to 1.
    const std::int64_t frame = frameAtOrAfter(when, core().sampleRate);
    c.a = static_cast<double>(frame);
    c.b = offset;
    c.c = duration;
    // A start between two frames: how far the first frame played lies past
    // the start, in frames.
    c.d = std::clamp(static_cast<double>(frame) - when * core().sampleRate, 0.0, std::nextafter(1.0, 0.0));
    core().send(c);
    // The context holds a shared_ptr to the source until its end is dispatched, so the caller may
    // drop its own. The pointer is null once the context is destroyed.
    if (core().context) core().context->sourceStarted(*this);
}

void AudioScheduledSourceNode::stop(double when) {
    core().assertUiThread();
    if (!started_) throw std::logic_error("stop: the source was not started");
    if (!std::isfinite(when) || when < 0) throw std::invalid_argument("stop: time must be finite and not negative");
    Command c;
    c.code = SourceProcessor::STOP;
    c.processor = processor();
    c.a = static_cast<double>(frameAtOrAfter(when, core().sampleRate));
    core().send(c);
}

// core is copied into the base rather than moved, because the processor allocation and the body
// still use it.
AudioDestinationNode::AudioDestinationNode(std::shared_ptr<ContextCore> core, int channels)
    : AudioNode(core, new (core->arena()) DestinationProcessor(channels), channels, ChannelCountMode::Explicit,
                ChannelInterpretation::Speakers) {
    attach();
    core->setDestination(processor());
}

}  // namespace tembrel::audio
