#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace tembrel::audio {

// Planar float audio at a fixed rate. Any thread may read it. Only the UI
// thread writes, and never after the buffer was handed to a node: a source or
// convolver reads it on the audio thread from then on without a copy.
class AudioBuffer {
public:
    // Throws std::invalid_argument unless 1 <= channels <= 32, length >= 1 and
    // 3000 <= sampleRate <= 768000 (the standard's ranges).
    AudioBuffer(int numberOfChannels, std::size_t length, float sampleRate);

    int numberOfChannels() const { return static_cast<int>(channels_.size()); }
    std::size_t length() const { return length_; }
    float sampleRate() const { return sampleRate_; }
    double duration() const { return static_cast<double>(length_) / sampleRate_; }

    // Throws std::out_of_range for a channel that does not exist.
    std::span<float> getChannelData(int channel);
    std::span<const float> getChannelData(int channel) const;
    // Copies as much of source as fits from startInChannel on.
    void copyToChannel(std::span<const float> source, int channel, std::size_t startInChannel = 0);
    void copyFromChannel(std::span<float> destination, int channel, std::size_t startInChannel = 0) const;

private:
    std::size_t length_;
    float sampleRate_;
    std::vector<std::vector<float>> channels_;
};

using AudioBufferPtr = std::shared_ptr<AudioBuffer>;

}  // namespace tembrel::audio
