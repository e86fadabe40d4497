#include <gtest/gtest.h>

#include "music/mixer/sample_buffers.h"

namespace tembrel::music {
namespace {

SharedBuffer decoded(std::size_t channels, std::size_t frames) {
    auto b = std::make_shared<SampleBuffer>();
    for (std::size_t ch = 0; ch < channels; ++ch) {
        std::vector<float> plane(frames);
        for (std::size_t i = 0; i < frames; ++i) plane[i] = static_cast<float>(ch) - 0.001f * static_cast<float>(i);
        b->channels.push_back(std::move(plane));
    }
    return b;
}

TEST(SampleBuffers, ConvertsExactlyOnceAndSharesTheBuffer) {
    SampleLibrary library;
    const SharedBuffer stereo = decoded(2, 300);
    library.put("sample_a", nullptr, stereo);
    const SampleLookup lookup = sampleBufferLookup(library);

    const auto buffer = lookup("sample_a");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->numberOfChannels(), 2);
    EXPECT_EQ(buffer->length(), 300u);
    EXPECT_EQ(buffer->sampleRate(), 44100.f);
    for (int ch = 0; ch < 2; ++ch) {
        const auto data = buffer->getChannelData(ch);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), stereo->channels[static_cast<std::size_t>(ch)].begin()));
    }
    EXPECT_EQ(lookup("sample_a"), buffer) << "every voice of a sample shares one buffer";
    const SampleLookup copy = lookup;
    EXPECT_EQ(copy("sample_a"), buffer);
}

TEST(SampleBuffers, NullWhereNoEngineBufferCanPlay) {
    SampleLibrary library;
    library.put("sample_empty", nullptr, decoded(1, 0));
    library.put("sample_wide", nullptr, decoded(33, 10));
    library.put("sample_none", nullptr, nullptr);
    const SampleLookup lookup = sampleBufferLookup(library);
    for (const char* id : {"sample_unknown", "sample_empty", "sample_wide", "sample_none", ""})
        EXPECT_EQ(lookup(id), nullptr) << id;
}

}  // namespace
}  // namespace tembrel::music
