/*
 * Checks the step that readies a project's samples: their audio is found in memory, in the store
 * or embedded in a project file, then decoded and held against the limits and the sample's own
 * record. The fixture wires a library, a fake store, a queue and a fake decoder into one set of
 * services, and a test sets up the store or decoder before it calls prepare(). SizedDecoder and
 * frameCount() belong together: one writes a frame count as bytes, the other turns it back into a
 * buffer of that length.
 */
#include <gtest/gtest.h>

#include "composer/format/base64.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/samples/prepare.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"

namespace tembrel::testing {
namespace {

// Decodes a WAV header's frame count into a silent buffer of that many
// frames and the given channels, without real decoding: limits are tested
// without large files.
struct SizedDecoder : AudioDecoder {
    std::size_t channels = 2;
    SharedBuffer decode(std::span<const std::uint8_t> bytes) override {
        // Stands for a file that cannot be decoded; the "undecodable" row gets here with its 4
        // bytes.
        if (bytes.size() < 8) throw std::runtime_error("short");
        std::uint64_t frames = 0;
        // The lowest byte comes first: 0x44, 0xAC and six zeros give 68 + 172 * 256 = 44100
        // frames.
        for (int i = 0; i < 8; ++i) frames |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
        auto b = std::make_shared<SampleBuffer>();
        b->channels.assign(channels, std::vector<float>(frames));
        return b;
    }
};

// Makes the bytes that SizedDecoder reads back. size is the encoded length that the sample's
// record must match, and it must be at least 8 for the count to fit. With 15 the bytes still
// decode to the same count, so the length is all that differs.
Bytes frameCount(std::uint64_t frames, std::size_t size = 16) {
    Bytes b(size, 0);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frames >> (8 * i));
    return b;
}

class PrepareTest : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }
    // Points the first track at the sample, so a test can see that track and sample still agree on
    // the id afterwards.
    Project withSample(const std::string& id, long long bytes, double duration) {
        Project p = makeProject(false);
        p.samples.push_back(SampleInfo{id, "hit", "hit.wav", "audio/wav", bytes, duration, 60, true});
        p.tracks[0].type = id;
        return p;
    }
    // Runs a preparation to its end; the message (a key or a translated
    // text, as raised) on failure.
    Failure prepare(Project p, std::optional<EmbeddedSamples> embedded = std::nullopt) {
        // Stays in place if the callback does not run, so a lost callback cannot pass for success.
        Failure result = "not finished";
        prepareSamples(services, std::move(p), std::move(embedded), [&](Failure f, Project out) {
            result = f;
            prepared = std::move(out);
        });
        // The callback writes to a local by reference, so the queue has to be emptied before this
        // function returns.
        async.drain();
        return result;
    }

    QueueAsync async;
    FakeStore store;
    SampleLibrary library;
    SizedDecoder decoder;
    // Points at the members above, so a change to the decoder's channels or the store's contents
    // takes effect in the next prepare().
    SampleServices services{&library, &store, &async, &decoder};
    Project prepared;
};

TEST_F(PrepareTest, RestoreFindsAudioInMemoryOrStoreAndKeepsIds) {
    store.async = &async;
    store.assets["sample_a"] = std::make_shared<const Bytes>(frameCount(44100));
    ASSERT_EQ(prepare(withSample("sample_a", 16, 1.0)), std::nullopt);
    EXPECT_EQ(prepared.samples[0].id, "sample_a");
    EXPECT_EQ(prepared.tracks[0].type, "sample_a");
    ASSERT_NE(library.buffer("sample_a"), nullptr);
    EXPECT_EQ(library.buffer("sample_a")->frames(), 44100u);
    EXPECT_EQ(store.assetWrites, 0) << "reading a stored project writes nothing";

    store.assets.clear();  // now only in memory
    // The store is empty now, so the audio must come from the library. The record says 1.05 s and
    // the audio lasts 1.0 s: a small difference is allowed, while 1.11 s against 1.0 s is refused
    // in the next test.
    ASSERT_EQ(prepare(withSample("sample_a", 16, 1.05)), std::nullopt);
}

TEST_F(PrepareTest, FirstFailingSampleWinsAndNothingIsStored) {
    struct Row {
        const char* name;
        Bytes stored;  // empty: absent
        long long bytes;
        double duration;
        std::size_t channels;
        const char* error;
    };
    // Each row breaks one rule and satisfies the others. The last one is within 30 s, but 1323000
    // frames in 20 channels of 4-byte floats take about 106 MB.
    const Row rows[] = {
        {"absent", {}, 16, 1, 2, "Missing sample: hit. Open a .tbq project that includes the audio."},
        {"one byte fewer", frameCount(44100, 15), 16, 1, 2,
         "Missing sample: hit. Open a .tbq project that includes the audio."},
        {"undecodable", Bytes{1, 2, 3, 4}, 4, 1, 2, "Audio is corrupt or unsupported on this device. Try WAV or MP3."},
        {"silent", frameCount(0), 16, 1, 2, "Samples are limited to 30 seconds. Trim the recording first."},
        {"over 30 s", frameCount(30 * 44100 + 1), 16, 30, 2, "Samples are limited to 30 seconds. Trim the recording first."},
        {"duration differs", frameCount(44100), 16, 1.11, 2, "Sample duration mismatch: hit"},
        {"decoded too large", frameCount(30 * 44100), 16, 30, 20, "Decoded audio is too large. Use shorter samples."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        store.assets.clear();
        store.assetWrites = 0;
        if (!r.stored.empty()) store.assets["sample_x"] = std::make_shared<const Bytes>(r.stored);
        decoder.channels = r.channels;
        EXPECT_EQ(tr(prepare(withSample("sample_x", r.bytes, r.duration)).value_or("")), r.error);
        EXPECT_EQ(store.assetWrites, 0);
        // Holds for the rows that decode without error too: a buffer that fails a later check does
        // not stay in the library.
        EXPECT_EQ(library.size(), 0u);
    }
}

// The restore keeps a project whose sample audio is gone: the others play,
// the missing one stays without audio and is named.
TEST_F(PrepareTest, TheRestoreKeepsSamplesWhoseAudioIsGoneAndNamesThem) {
    Project p = makeProject(false);
    // id + 7 skips "sample_", which leaves the names "a", "b" and "c".
    for (const char* id : {"sample_a", "sample_b", "sample_c"})
        p.samples.push_back(SampleInfo{id, std::string(id + 7), "x.wav", "audio/wav", 16, 1, 60, true});
    p.tracks[0].type = "sample_b";
    store.assets["sample_a"] = std::make_shared<const Bytes>(frameCount(44100));
    store.assets["sample_c"] = std::make_shared<const Bytes>(frameCount(44100, 15));  // one byte short
    // Stays empty until the callback runs, which tells "nothing missing" from "not called".
    std::optional<std::vector<std::string>> missing;
    prepareStoredSamples(services, p, [&](Failure f, Project out, std::vector<std::string> gone) {
        EXPECT_EQ(f, std::nullopt);
        prepared = std::move(out);
        missing = std::move(gone);
    });
    async.drain();
    ASSERT_TRUE(missing);
    // The missing samples are listed by name, not by id, in the project's order. A wrong length
    // counts as missing, just like no audio at all.
    EXPECT_EQ(*missing, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(prepared, p) << "the samples and their tracks stay as stored";
    EXPECT_NE(library.buffer("sample_a"), nullptr);
    EXPECT_EQ(library.buffer("sample_b"), nullptr);
    EXPECT_EQ(library.asset("sample_c"), nullptr);
    EXPECT_EQ(store.assetWrites, 0);

    // Audio that is there but broken still fails the restore.
    store.assets["sample_b"] = std::make_shared<const Bytes>(frameCount(0));  // silent: 0 s
    Failure failure;
    prepareStoredSamples(services, p, [&](Failure f, Project, std::vector<std::string>) { failure = f; });
    async.drain();
    EXPECT_EQ(tr(failure.value_or("")), "Samples are limited to 30 seconds. Trim the recording first.");
}

TEST_F(PrepareTest, DecodedLimitCountsTheWholeProject) {
    // Three samples of 30 s in 8 channels: 42 MB each decoded.
    Project p = makeProject(false);
    EmbeddedSamples embedded;
    // The embedded entries hold views into this string, so it must live until the last preparation
    // is over.
    const std::string data = bytesToBase64(frameCount(30 * 44100));
    for (int i = 0; i < 3; ++i) {
        const std::string id = "sample_" + std::to_string(i);
        p.samples.push_back(SampleInfo{id, "s", "s.wav", "audio/wav", 16, 30, 60, true});
        embedded.entries.push_back({id, std::string_view(data)});
    }
    // 1323000 frames in 8 channels of 4-byte floats are 42336000 bytes. Two samples need about 85
    // MB and pass; three need about 127 MB and fail, though each alone would fit.
    decoder.channels = 8;
    Project two = p;
    two.samples.pop_back();
    // Still carries all three entries, so this also shows that embedded audio without a sample in
    // the project is no error.
    EmbeddedSamples twoEmbedded = embedded;
    EXPECT_EQ(prepare(two, twoEmbedded), std::nullopt);
    EXPECT_EQ(tr(prepare(p, embedded).value_or("")), "Decoded audio is too large. Use shorter samples.");
}

}  // namespace
}  // namespace tembrel::testing
