// The plain WAV reader against FFmpeg: the files it takes decode to the very
// samples FFmpeg makes of them, and everything else is left to FFmpeg.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/decode/plain_wav.h"

namespace tembrel::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Describes one WAV file and builds it in memory, little-endian and the same on each call for the
// same fields. fmt() and data() give bare chunk bodies and file() adds the headers, so a test can
// reorder, repeat or damage the bodies before they are wrapped.
struct Wav {
    std::uint16_t format = 1;  // 1 PCM, 3 float
    std::uint16_t bits = 16;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    bool extensible = false;
    std::uint16_t validBits = 0;  // extensible only; 0: the container's bits
    std::size_t frames = 3000;
    std::uint32_t seed = 1;

    void u16(Bytes& b, std::uint32_t v) const {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    }
    void u32(Bytes& b, std::uint32_t v) const {
        u16(b, v & 0xffff);
        u16(b, v >> 16);
    }
    // The size field counts the body alone. The pad byte after an odd body keeps the next chunk at
    // an even offset: a 3-byte body takes 8 + 3 + 1 = 12 bytes but is written down as 3.
    void chunk(Bytes& b, const char* tag, const Bytes& body) const {
        b.insert(b.end(), tag, tag + 4);
        u32(b, std::uint32_t(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        if (body.size() % 2) b.push_back(0);
    }
    Bytes fmt() const {
        Bytes f;
        // Bytes in one frame, multiplied before dividing so that 12-bit stereo gives 2 * 12 / 8 =
        // 3 and not 2.
        const std::uint16_t block = std::uint16_t(channels * bits / 8);
        u16(f, extensible ? 0xFFFE : format);
        u16(f, channels);
        u32(f, rate);
        u32(f, rate * block);
        u16(f, block);
        u16(f, bits);
        if (extensible) {
            // Counts the extension bytes after this field: 2 for the valid bits, 4 for the mask, 2
            // for the format and 14 for the tail.
            u16(f, 22);
            u16(f, validBits ? validBits : bits);
            u32(f, 0);  // no channel mask
            const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            u16(f, format);
            f.insert(f.end(), tail, tail + 14);
        }
        return f;
    }
    // Random bytes for samples: every value a format can hold, NaN,
    // infinities and denormals included.
    Bytes data() const {
        Bytes d(frames * channels * bits / 8);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 random(seed);
        for (auto& byte : d) byte = std::uint8_t(random());
        return d;
    }
    // Chunks are written in the order given and nothing is checked, which the tests for odd
    // layouts rely on.
    Bytes file(const std::vector<std::pair<const char*, Bytes>>& chunks) const {
        Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        for (const auto& [tag, body] : chunks) chunk(b, tag, body);
        // The RIFF size leaves out its own tag and size field. The default file has 12 + 24 + 34 +
        // 12008 = 12078 bytes, so 12070 is written over the zeros above.
        const std::uint32_t riff = std::uint32_t(b.size() - 8);
        for (int i = 0; i < 4; ++i) b[std::size_t(4 + i)] = std::uint8_t(riff >> (8 * i));
        return b;
    }
    // The LIST chunk makes the reader step over something before the samples; its even length
    // keeps it clear of the odd-chunk case.
    Bytes file() const { return file({{"fmt ", fmt()}, {"LIST", Bytes(26, 'x')}, {"data", data()}}); }
};

TEST(PlainWav, EveryFormatItTakesDecodesToFfmpegsSamples) {
    const struct {
        std::uint16_t format, bits;
    } kinds[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
    std::uint32_t seed = 0;
    for (const auto& kind : kinds)
        for (bool extensible : {false, true})
            for (std::uint16_t channels : {1, 2, 3}) {
                Wav wav{.format = kind.format, .bits = kind.bits, .channels = channels, .extensible = extensible};
                wav.seed = ++seed;
                SCOPED_TRACE(std::to_string(kind.format) + "/" + std::to_string(kind.bits) + " x" +
                             std::to_string(channels) + (extensible ? " extensible" : ""));
                const Bytes bytes = wav.file();
                const auto ours = decodePlainWav(bytes, 44100, DecodeLimits{});
                // Fatal, because ours is dereferenced below.
                ASSERT_TRUE(ours.has_value()) << "left to FFmpeg";
                const DecodedAudio theirs = decodeWithFfmpeg(bytes, 44100, DecodeLimits{});
                EXPECT_EQ(ours->sampleRate, theirs.sampleRate);
                ASSERT_EQ(ours->channels.size(), theirs.channels.size());
                for (std::size_t c = 0; c < theirs.channels.size(); ++c) {
                    ASSERT_EQ(ours->channels[c].size(), wav.frames);
                    ASSERT_EQ(theirs.channels[c].size(), wav.frames);
                    // Compares bits, not values: random floats include NaN, which is unequal to
                    // itself, and 0 == -0 would hide a lost sign. The size checks above keep
                    // memcmp inside both buffers.
                    EXPECT_EQ(std::memcmp(ours->channels[c].data(), theirs.channels[c].data(), wav.frames * 4), 0)
                        << "channel " << c << " differs in its bits";
                }
            }
}

// What it leaves to FFmpeg: other rates, formats and layouts, and files that
// readers take in different ways.
TEST(PlainWav, LeavesTheRestToFfmpeg) {
    const Wav base;
    // Changes a copy, so base stays the same for each row.
    auto with = [&](auto change) {
        Wav w = base;
        change(w);
        return w.file();
    };
    Bytes spdif = base.data();
    const std::uint8_t sync[] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00};
    // Byte 1000 is the start of frame 250, as a frame here has 4 bytes.
    std::copy(std::begin(sync), std::end(sync), spdif.begin() + 1000);
    Bytes ragged = base.data();
    // Leaves 11999 bytes, not a multiple of 4. chunk() still writes a matching size and a pad
    // byte, so only the last frame is at fault.
    ragged.pop_back();
    Bytes truncated = base.file();
    // The data header still promises 12000 bytes, but 11990 are left.
    truncated.resize(truncated.size() - 10);
    Bytes rifx = base.file();
    rifx[3] = 'X';

    const struct {
        const char* what;
        Bytes bytes;
    } rows[] = {
        {"48 kHz", with([](Wav& w) { w.rate = 48000; })},
        {"12-bit", with([](Wav& w) { w.bits = 12; })},
        {"float of 16 bits", with([](Wav& w) { w.format = 3; })},
        {"20 valid bits of 24", with([](Wav& w) { w.bits = 24; w.extensible = true; w.validBits = 20; })},
        {"A-law", with([](Wav& w) { w.format = 6; w.bits = 8; })},
        {"no frames", with([](Wav& w) { w.frames = 0; })},
        {"data before fmt", base.file({{"data", base.data()}, {"fmt ", base.fmt()}})},
        {"an odd chunk before data", base.file({{"fmt ", base.fmt()}, {"JUNK", Bytes(3)}, {"data", base.data()}})},
        {"two data chunks", base.file({{"fmt ", base.fmt()}, {"data", base.data()}, {"data", base.data()}})},
        {"a frame cut short", base.file({{"fmt ", base.fmt()}, {"data", ragged}})},
        {"data past the end", truncated},
        {"an IEC 61937 burst", base.file({{"fmt ", base.fmt()}, {"data", spdif}})},
        {"big-endian RIFX", rifx},
    };
    for (const auto& row : rows) EXPECT_FALSE(decodePlainWav(row.bytes, 44100, DecodeLimits{})) << row.what;

    DecodeLimits limits;
    limits.maxChannels = 1;
    EXPECT_FALSE(decodePlainWav(base.file(), 44100, limits)) << "more channels than allowed";
    // Puts the channel limit back, so that only the length can cause the next refusal: 3000 frames
    // last about 0.068 s.
    limits = {};
    limits.maxSeconds = 0.01;
    EXPECT_FALSE(decodePlainWav(base.file(), 44100, limits)) << "longer than allowed";
    // Shows that the refusals above come from each change and not from the base file.
    EXPECT_TRUE(decodePlainWav(base.file(), 44100, DecodeLimits{})) << "the base file itself is taken";
}

}  // namespace
}  // namespace tembrel::audio
