/*
 * Records the stereo input of a graph node in a ring that the UI thread can copy from.
 * TapProcessor writes each quantum at its render frame modulo the ring size, and TapNode::read()
 * applies the same mapping to find frames again. The two share the sample arrays without a lock,
 * so reading relies on the render standing still.
 */
#include "audio/engine/tap_node.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "audio/engine/render/context_core.h"

namespace tembrel::audio {

namespace {

class TapProcessor : public Processor {
public:
    // The mask works only for a power of two, which checkedFrames() ensures beforehand. Both
    // arrays start zeroed, so frames not yet rendered read as silence.
    explicit TapProcessor(std::size_t frames)
        : Processor(2, ChannelCountMode::ClampedMax, ChannelInterpretation::Speakers),
          mask_(frames - 1),
          left_(new float[frames]()),
          right_(new float[frames]()) {
        readsInputInPlace = true;
        samples_.bind(out);
    }
    void process(const RenderState& rs) override {
        // Its quantum is always a whole one at a multiple of QUANTUM, and the
        // ring a multiple of it: no wrap inside.
        const std::size_t at = static_cast<std::size_t>(rs.frame) & mask_;
        const Bus& in = *input;
        if (in.silent) {
            // Zeros must be written, or the ring would still hold the sound of one lap earlier.
            std::fill_n(left_.get() + at, QUANTUM, 0.0f);
            std::fill_n(right_.get() + at, QUANTUM, 0.0f);
        } else {
            std::memcpy(left_.get() + at, in.data[0], sizeof(float) * QUANTUM);
            std::memcpy(right_.get() + at, in.data[in.channels > 1 ? 1 : 0], sizeof(float) * QUANTUM);
        }
    }
    // Every quantum writes its frames, silence too.
    std::int64_t idleUntil() const override { return -1; }
    const float* left() const { return left_.get(); }
    const float* right() const { return right_.get(); }

private:
    std::size_t mask_;
    std::unique_ptr<float[]> left_, right_;
    BusSamples<1> samples_;  // its output is never read
};

std::size_t checkedFrames(std::size_t frames) {
    // The size test also rejects 0, which the bit test would let through; 1536 & 1535 is 1024, so
    // 1536 is refused.
    if (frames < static_cast<std::size_t>(QUANTUM) || (frames & (frames - 1)) != 0)
        throw std::invalid_argument("TapNode: frames must be a power of two of at least one quantum");
    return frames;
}

}  // namespace

TapNode::TapNode(std::shared_ptr<ContextCore> core, std::size_t frames)
    : AudioNode(core, new (core->arena()) TapProcessor(checkedFrames(frames)), 2, ChannelCountMode::ClampedMax,
                ChannelInterpretation::Speakers),
      frames_(frames) {
    const auto* p = static_cast<const TapProcessor*>(processor());
    // These point into the processor's own arrays, which are never reallocated, so they hold for
    // as long as the processor lives.
    ring_[0] = p->left();
    ring_[1] = p->right();
    attach();
}

void TapNode::read(std::size_t from, std::span<float> left, std::span<float> right) const {
    core().assertUiThread();
    std::size_t done = 0;
    while (done < left.size()) {
        const std::size_t at = (from + done) & (frames_ - 1);
        // Each copy stops at the ring's end. With 1024 frames, reading 1000 from 1500 copies 548
        // at 476, then 452 at 0.
        const std::size_t n = std::min(left.size() - done, frames_ - at);
        std::memcpy(left.data() + done, ring_[0] + at, n * sizeof(float));
        std::memcpy(right.data() + done, ring_[1] + at, n * sizeof(float));
        done += n;
    }
}

}  // namespace tembrel::audio
