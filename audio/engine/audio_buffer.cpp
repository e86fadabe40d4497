/*
 * Validates and allocates zero-filled planar channels, then hands out bounds-checked spans over
 * them, which both copy methods use to clip a transfer to the channel's end.
 */
#include "audio/engine/audio_buffer.h"

#include <algorithm>

#include "base/big_buffer.h"
#include <stdexcept>
#include <string>

namespace tembrel::audio {

AudioBuffer::AudioBuffer(int numberOfChannels, std::size_t length, float sampleRate)
    : length_(length), sampleRate_(sampleRate) {
    if (numberOfChannels < 1 || numberOfChannels > 32) {
        throw std::invalid_argument("AudioBuffer: channel count out of range");
    }
    if (length < 1) throw std::invalid_argument("AudioBuffer: length must be at least 1");
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(sampleRate >= 3000 && sampleRate <= 768000)) {
        throw std::invalid_argument("AudioBuffer: sample rate out of range");
    }
    channels_.resize(static_cast<std::size_t>(numberOfChannels));
    for (auto& channel : channels_) {
        // Reserving allocates without writing, so the advice precedes the first touch of the
        // samples; the resize then zero-fills within that capacity and cannot move the storage.
        channel.reserve(length);
        adviseHugePages(channel.data(), length * sizeof(float));
        channel.resize(length);
    }
}

// The span points into the buffer's own storage, so it must not outlive the buffer.
std::span<float> AudioBuffer::getChannelData(int channel) {
    if (channel < 0 || channel >= numberOfChannels()) throw std::out_of_range("AudioBuffer: no such channel");
    return channels_[static_cast<std::size_t>(channel)];
}

std::span<const float> AudioBuffer::getChannelData(int channel) const {
    if (channel < 0 || channel >= numberOfChannels()) throw std::out_of_range("AudioBuffer: no such channel");
    return channels_[static_cast<std::size_t>(channel)];
}

void AudioBuffer::copyToChannel(std::span<const float> source, int channel, std::size_t startInChannel) {
    auto dst = getChannelData(channel);
    // Also keeps the unsigned subtraction below from wrapping. With length 10, start 8 and 5
    // source samples, min(5, 2) copies 2.
    if (startInChannel >= dst.size()) return;
    const std::size_t n = std::min(source.size(), dst.size() - startInChannel);
    std::copy_n(source.begin(), n, dst.begin() + static_cast<std::ptrdiff_t>(startInChannel));
}

void AudioBuffer::copyFromChannel(std::span<float> destination, int channel, std::size_t startInChannel) const {
    auto src = getChannelData(channel);
    if (startInChannel >= src.size()) return;
    // When fewer samples remain than destination holds, its tail keeps its old contents.
    const std::size_t n = std::min(destination.size(), src.size() - startInChannel);
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(startInChannel), n, destination.begin());
}

}  // namespace tembrel::audio
