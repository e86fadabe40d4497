#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>

#include "audio/engine/base_audio_context.h"

namespace tembrel::audio {

// Renders a fixed number of frames as fast as it can on a worker thread.
// Usage, all on the UI thread:
//   OfflineAudioContext ctx(2, frames, 44100);
//   ...build the graph...
//   ctx.suspend(3.0, [&] { ...add more voices...; ctx.resume(); });
//   ctx.startRendering([&](AudioBufferPtr rendered) { ... });
//   while (!ctx.renderingComplete()) ctx.waitForEvents(std::chrono::seconds(1));
// Handlers run inside dispatchEvents()/waitForEvents().
class OfflineAudioContext : public BaseAudioContext {
public:
    // Throws std::invalid_argument unless 1 <= channels <= 32, length >= 1 and
    // the rate lies in 3000..768000.
    OfflineAudioContext(int numberOfChannels, std::size_t length, float sampleRate);
    ~OfflineAudioContext() override;

    std::size_t length() const { return length_; }
    int numberOfChannels() const { return channels_; }

    // How many threads render each quantum (1, the default, up to 16; a
    // sensible count is the machine's cores): the parts of the graph that
    // render separately (AudioNode::renderSeparately) share them. The bytes
    // are the same for every count. Takes effect at startRendering.
    void setRenderThreads(int threads) { threads_ = std::max(1, threads); }
    int renderThreads() const { return threads_; }
    // Starts the render. `onComplete` gets the rendered buffer once every
    // frame is rendered (state becomes Closed first). Throws std::logic_error
    // when called twice.
    void startRendering(std::function<void(AudioBufferPtr)> onComplete);
    // What a halt does with the changes `ended` handlers sent that still
    // wait out their settling time: applies them there (Apply), or leaves
    // them to the frame they were due (Keep), so that halting there changes
    // nothing the render makes.
    enum class Pending { Apply, Keep };
    // Asks the render to halt at `when`, rounded up to a 128-frame quantum
    // boundary; `onSuspended` runs once it has halted there (currentTime is
    // then the boundary). Throws std::invalid_argument for a negative time, a
    // time at or past the end, a boundary already rendered, or a boundary
    // that already has a suspension.
    void suspend(double when, std::function<void()> onSuspended, Pending pending = Pending::Apply);
    // Continues a halted render. Changes made while halted apply before the
    // next quantum. Does nothing unless halted.
    void resume();

    bool renderingComplete() const { return complete_; }
    // The rendered buffer once complete, else null.
    AudioBufferPtr renderedBuffer() const { return complete_ ? buffer_ : nullptr; }
    // The buffer the render writes into. While halted at a suspension the
    // frames before currentTime's are final and stay so; any thread may read
    // them while the render goes on past them.
    AudioBufferPtr target() const { return buffer_; }
    // Renders to the end without suspensions handled by the caller: starts
    // (if not started) and waits, resuming at each suspension after its
    // handler ran. Returns the rendered buffer.
    AudioBufferPtr renderToEnd();

private:
    struct Worker;
    int dispatchControlEvents() override;

    std::size_t length_;
    int channels_;
    AudioBufferPtr buffer_;
    std::function<void(AudioBufferPtr)> onComplete_;
    bool complete_ = false;
    int threads_ = 1;
    std::unique_ptr<Worker> worker_;
};

}  // namespace tembrel::audio
