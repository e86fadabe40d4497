#include "audio/engine/base_audio_context.h"

#include <stdexcept>
#include <vector>

#include "audio/engine/render/context_core.h"

#include "audio/decode/decode.h"

namespace tembrel::audio {

BaseAudioContext::BaseAudioContext(float sampleRate, int destinationChannels, bool offline)
    : core_(std::make_shared<ContextCore>(sampleRate, offline)) {
    core_->context = this;
    destination_ = std::make_shared<AudioDestinationNode>(core_, destinationChannels);
}

BaseAudioContext::~BaseAudioContext() {
    // The subclass has stopped the render; from here the UI thread owns the
    // graph, and nodes that outlive the context apply their changes at once.
    core_->context = nullptr;
    core_->closeRender();
    // Sources still playing will never end now, so their `ended` handlers
    // never run. Drop them: a handler that holds its own voice (as every
    // voice's does) is otherwise a cycle that keeps the voice, and through
    // its nodes this core, alive for good.
    std::vector<std::function<void()>> handlers;
    handlers.reserve(activeSources_.size());
    for (auto& [processor, node] : activeSources_) handlers.push_back(std::move(node->onEnded_));
    for (auto& [processor, node] : activeSources_) node->onEnded_ = nullptr;
    activeSources_.clear();
    handlers.clear();
    destination_.reset();
    dispatchEvents();
}

float BaseAudioContext::sampleRate() const { return core_->sampleRate; }
double BaseAudioContext::currentTime() const { return core_->currentTime(); }
std::size_t BaseAudioContext::liveNodeCount() const { return core_->liveProcessors(); }

void BaseAudioContext::setState(AudioContextState state) {
    if (state == state_) return;
    state_ = state;
    if (onStateChange_) onStateChange_();
}

void BaseAudioContext::shutDownRender() { core_->closeRender(); }

template <class T>
std::shared_ptr<T> BaseAudioContext::make() {
    core_->assertUiThread();
    return std::make_shared<T>(core_);
}

std::shared_ptr<GainNode> BaseAudioContext::createGain() { return make<GainNode>(); }
std::shared_ptr<StereoPannerNode> BaseAudioContext::createStereoPanner() { return make<StereoPannerNode>(); }
std::shared_ptr<BiquadFilterNode> BaseAudioContext::createBiquadFilter() { return make<BiquadFilterNode>(); }
std::shared_ptr<OscillatorNode> BaseAudioContext::createOscillator() { return make<OscillatorNode>(); }
std::shared_ptr<AudioBufferSourceNode> BaseAudioContext::createBufferSource() {
    return make<AudioBufferSourceNode>();
}
std::shared_ptr<ConvolverNode> BaseAudioContext::createConvolver() { return make<ConvolverNode>(); }
std::shared_ptr<DynamicsCompressorNode> BaseAudioContext::createDynamicsCompressor() {
    return make<DynamicsCompressorNode>();
}
std::shared_ptr<AnalyserNode> BaseAudioContext::createAnalyser() { return make<AnalyserNode>(); }
std::shared_ptr<TapNode> BaseAudioContext::createTap(std::size_t frames) {
    core_->assertUiThread();
    return std::make_shared<TapNode>(core_, frames);
}

std::shared_ptr<AudioBuffer> BaseAudioContext::createBuffer(int numberOfChannels, std::size_t length,
                                                            float sampleRate) const {
    return std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
}

std::shared_ptr<AudioBuffer> BaseAudioContext::decodeAudioData(std::span<const std::uint8_t> bytes) const {
    DecodedAudio decoded = decodeAudio(bytes, sampleRate());
    if (decoded.channels.empty() || decoded.channels[0].empty()) {
        throw DecodeError("decodeAudioData: no audio in the data");
    }
    auto buffer = std::make_shared<AudioBuffer>(static_cast<int>(decoded.channels.size()),
                                                decoded.channels[0].size(), sampleRate());
    for (std::size_t c = 0; c < decoded.channels.size(); ++c) {
        buffer->copyToChannel(decoded.channels[c], static_cast<int>(c));
    }
    return buffer;
}

void BaseAudioContext::sourceStarted(AudioScheduledSourceNode& node) {
    activeSources_[node.processor()] =
        std::static_pointer_cast<AudioScheduledSourceNode>(node.shared_from_this());
}

int BaseAudioContext::dispatchRenderEvents() {
    int handled = 0;
    core_->drainEvents([&](const Processor* p) {
        auto it = activeSources_.find(p);
        if (it == activeSources_.end()) return;
        std::shared_ptr<AudioScheduledSourceNode> node = std::move(it->second);
        activeSources_.erase(it);
        auto handler = std::move(node->onEnded_);
        node->onEnded_ = nullptr;
        ++handled;
        if (handler) handler();
    });
    return handled;
}

int BaseAudioContext::dispatchEvents() {
    core_->assertUiThread();
    int handled = 0;
    // One control event at a time, each after the render events that came
    // before it: a suspension's handler sees every `ended` of the frames
    // rendered before it.
    for (;;) {
        handled += dispatchRenderEvents();
        const int control = dispatchControlEvents();
        if (control == 0) break;
        handled += control;
    }
    return handled;
}

int BaseAudioContext::waitForEvents(std::chrono::milliseconds timeout) {
    core_->assertUiThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(core_->signalMutex);
            seen = core_->signalSeq;
        }
        if (int n = dispatchEvents(); n > 0) return n;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        // The offline worker signals; the live callback never does (it may not
        // touch a lock), so poll it in short slices.
        const auto slice = core_->offline ? deadline - now
                                          : std::min<std::chrono::steady_clock::duration>(
                                                deadline - now, std::chrono::milliseconds(2));
        std::unique_lock lock(core_->signalMutex);
        core_->signalCv.wait_for(lock, slice, [&] { return core_->signalSeq != seen; });
    }
}

}  // namespace tembrel::audio
