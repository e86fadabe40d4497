#pragma once
#include <cstddef>
#include <memory>
#include <span>

#include "audio/engine/audio_node.h"

namespace tembrel::audio {

// Keeps the latest frames of what flows into it, stereo (a mono input on
// both channels), so the UI thread can take a node's sound out of an offline
// render between its halts: an export's stems. It has no output and changes
// nothing the rest of the graph renders. Channels: 2, clamped-max. UI-thread
// only, like every node.
class TapNode : public AudioNode {
public:
    // Keeps `frames` frames, a power of two of at least one quantum (else
    // std::invalid_argument). Made by BaseAudioContext::createTap.
    TapNode(std::shared_ptr<ContextCore> core, std::size_t frames);
    int numberOfOutputs() const override { return 0; }
    std::size_t frames() const { return frames_; }
    // Frames [from, from + left.size()) of the render into left and right
    // (of one size). Only while the render is halted or complete, and only
    // of the latest `frames()` it rendered.
    void read(std::size_t from, std::span<float> left, std::span<float> right) const;

private:
    std::size_t frames_;
    const float* ring_[2];
};

}  // namespace tembrel::audio
