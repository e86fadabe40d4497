/*
 * Checks how decoded samples from the library become engine buffers for the voices. A lookup takes
 * a sample id, converts the sample at its first use and hands out the same buffer afterwards, or
 * null where nothing can be played. Which buffers it keeps depends on the project, read through a
 * callback, so a test switches projects by assigning to the variable the callback returns. The
 * library itself keeps its samples throughout, which lets a dropped buffer be made again.
 */
#include <gtest/gtest.h>

#include "music/mixer/sample_buffers.h"

namespace tembrel::music {
namespace {

// Values differ by channel and by frame, so swapped channels or shifted frames would show. Channel
// 1, frame 999 holds 1 - 0.999, about 0.001.
SharedBuffer decoded(std::size_t channels, std::size_t frames) {
    auto b = std::make_shared<SampleBuffer>();
    for (std::size_t ch = 0; ch < channels; ++ch) {
        std::vector<float> plane(frames);
        for (std::size_t i = 0; i < frames; ++i) plane[i] = static_cast<float>(ch) - 0.001f * static_cast<float>(i);
        b->channels.push_back(std::move(plane));
    }
    return b;
}

// A project that names the given samples.
Project naming(std::initializer_list<const char*> ids) {
    Project p;
    // The stated length of 1.0 s does not match the decoded frames, so the 300 frames expected
    // below can only come from the library's buffer.
    for (const char* id : ids) p.samples.push_back(SampleInfo{id, id, "take.wav", "audio/wav", 100, 1.0, 60, false});
    return p;
}

TEST(SampleBuffers, ConvertsExactlyOnceAndSharesTheBuffer) {
    SampleLibrary library;
    const SharedBuffer stereo = decoded(2, 300);
    library.put("sample_a", nullptr, stereo);
    const Project project = naming({"sample_a"});
    const SampleLookup lookup = sampleBufferLookup(library, [&]() -> const Project& { return project; });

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
    // Copies of a lookup must share one cache, or each copy would convert the sample again.
    const SampleLookup copy = lookup;
    EXPECT_EQ(copy("sample_a"), buffer);
}

TEST(SampleBuffers, NullWhereNoEngineBufferCanPlay) {
    SampleLibrary library;
    library.put("sample_empty", nullptr, decoded(1, 0));
    library.put("sample_wide", nullptr, decoded(33, 10));
    library.put("sample_none", nullptr, nullptr);
    // The three unplayable samples are named by the project, so their null comes from the audio
    // itself: no frames, 33 channels, or no buffer at all.
    const Project project = naming({"sample_empty", "sample_wide", "sample_none"});
    const SampleLookup lookup = sampleBufferLookup(library, [&]() -> const Project& { return project; });
    for (const char* id : {"sample_unknown", "sample_empty", "sample_wide", "sample_none", ""})
        EXPECT_EQ(lookup(id), nullptr) << id;
}

// Every open gives samples fresh ids and the library keeps them all, so a
// cache that kept every id ever played would grow by a project's audio
// with each open.
TEST(SampleBuffers, KeepsOnlyTheCurrentProjectsSamples) {
    SampleLibrary library;
    for (const char* id : {"sample_old1", "sample_old2", "sample_new"}) library.put(id, nullptr, decoded(2, 1000));
    Project current = naming({"sample_old1", "sample_old2"});
    const SampleBuffers buffers(library, [&]() -> const Project& { return current; });
    const SampleLookup lookup = buffers.lookup();

    // The weak pointer does not keep the buffer alive; once this statement ends, the cache is its
    // only owner.
    std::weak_ptr<const audio::AudioBuffer> old1 = lookup("sample_old1");
    std::shared_ptr<const audio::AudioBuffer> playing = lookup("sample_old2");  // a voice still sounding
    ASSERT_EQ(buffers.count(), 2u);
    // Two buffers of 2 channels, 1000 frames and 4 bytes a sample: 16000 bytes.
    EXPECT_EQ(buffers.bytes(), 2u * 2 * 1000 * sizeof(float));

    current = naming({"sample_new"});  // another project opened
    // This lookup comes before the counts because the cache is only required to be trimmed once it
    // is used with the new project.
    ASSERT_NE(lookup("sample_new"), nullptr);
    // The count leaves out sample_old2, although the voice still holds its buffer.
    EXPECT_EQ(buffers.count(), 1u);
    EXPECT_EQ(buffers.bytes(), 2u * 1000 * sizeof(float));
    EXPECT_TRUE(old1.expired()) << "a buffer no voice holds is freed";
    ASSERT_EQ(playing->length(), 1000u) << "a playing voice keeps its buffer";
    EXPECT_EQ(playing->getChannelData(1)[999], library.buffer("sample_old2")->channels[1][999]);

    current = naming({"sample_old2", "sample_new"});  // undo
    const auto again = lookup("sample_old2");
    ASSERT_NE(again, nullptr);
    // Both buffers are alive here, so the new one cannot have reused the old one's address and the
    // comparison is reliable.
    EXPECT_NE(again, playing) << "made again from the library";
    EXPECT_EQ(buffers.count(), 2u);
}

}  // namespace
}  // namespace tembrel::music
