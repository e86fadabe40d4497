/*
 * Checks how audio files are imported into a project, using real files, the platform's decoder and
 * a fake store and view. Files are written to a temporary directory and handed to the composer,
 * and the outcome is read back from the project, the sample library, the store and the view's
 * status text. The work is queued, so nothing is final until the rig's async runner is drained:
 * import() does that in one go, while tests that act during an import call importAudioFiles and
 * run the queue themselves. Messages are compared word for word, which ties them to the language
 * set in SetUp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "music/samples/platform_decoder.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/samples/import.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/support/process_io.h"
#include "tests/support/ci_skip.h"

namespace tembrel::testing {
namespace {

class ImportTest : public ::testing::Test {
public:
    // A failed ASSERT here keeps the test body from running, so a build without a decoder gets one
    // clear message instead of a null pointer in each test.
    void SetUp() override {
        setLanguage("en");
        ASSERT_NE(decoder, nullptr) << "this build has no audio decoder";
    }
    // Writes a WAV file at 44100 Hz and describes it as a file picker would. The frame count sets
    // the length: 22050 frames last 0.5 s, and 441 frames 0.01 s.
    ChosenFile wav(const std::string& name, std::uint32_t frames, std::uint16_t channels = 1) {
        writeFile(dir / name, wavBytes(frames, 44100, channels));
        return {(dir / name).string(), name, "audio/wav"};
    }
    // Runs an import to its end: the call starts it, and draining the queue does the reading,
    // decoding and storing, so results can be checked on the next line.
    void import(std::vector<ChosenFile> files, ImportOptions options = {}) {
        rig.c().importAudioFiles(std::move(files), options);
        rig.async.drain();
    }
    // Splits the status text at newlines: a summary first, then a line for each refused file. An
    // empty status gives one empty line, not an empty list.
    std::vector<std::string> statusLines() const {
        std::vector<std::string> lines;
        std::string s = rig.view.sampleStatus;
        std::size_t at = 0;
        while (true) {
            auto nl = s.find('\n', at);
            // On the last line nl is npos, so the count reaches past the end and substr cuts it to
            // what is left.
            lines.push_back(s.substr(at, nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return lines;
    }

    TempDir dir;
    std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
    // Takes a raw pointer to the decoder, so it has to stay declared after it: members are built
    // in order and destroyed in reverse, which keeps the decoder alive as long as the rig.
    Rig rig{decoder.get()};
};

// Follows two accepted files through each place an import touches. The options {false, 62} come
// back as the samples' drum flag and pitch, and both files share one store write and one undo
// step.
TEST_F(ImportTest, AcceptsFilesAsSamplesAndStoresThemOnce) {
    import({wav("kick.wav", 22050), wav("take.1.wav", 44100, 2)}, {false, 62});
    const Project& p = rig.c().project();
    ASSERT_EQ(p.samples.size(), 2u);
    const SampleInfo& a = p.samples[0];
    EXPECT_EQ(a.name, "kick");
    EXPECT_EQ(a.fileName, "kick.wav");
    EXPECT_EQ(a.mime, "audio/wav");
    // A 44-byte header plus 22050 mono frames of 2 bytes each: 44144 bytes.
    EXPECT_EQ(a.bytes, 44 + 22050 * 2);
    EXPECT_DOUBLE_EQ(a.duration, 0.5);
    EXPECT_FALSE(a.drum);
    EXPECT_EQ(a.pitch, 62);
    EXPECT_TRUE(a.id.starts_with("sample_x"));
    // Just the last extension is dropped, so the inner dot of "take.1.wav" stays.
    EXPECT_EQ(p.samples[1].name, "take.1");
    EXPECT_EQ(rig.c().library().buffer(p.samples[1].id)->numberOfChannels(), 2u);
    EXPECT_EQ(*rig.c().library().asset(a.id), readFile(dir / "kick.wav"));
    EXPECT_EQ(rig.store.assetWrites, 1) << "one transaction for the whole import";
    EXPECT_EQ(*rig.store.assets.at(a.id), readFile(dir / "kick.wav"));
    EXPECT_EQ(rig.c().history().undoDepth(), 1u);
    ASSERT_FALSE(rig.store.saved.empty()) << "an import saves at once";
    EXPECT_EQ(rig.store.saved.back().samples.size(), 2u);
    EXPECT_EQ(p.tracks.size(), 6u) << "an import never makes a track";
    EXPECT_EQ(rig.view.sampleStatus, "2 samples added. Select + in My samples to create a track.");
    EXPECT_EQ(rig.view.importsShown, 1);
    EXPECT_EQ(rig.view.lastToast(), "2 samples ready. Select + to add a track.");
    EXPECT_FALSE(rig.c().importBusy());
    EXPECT_FALSE(rig.view.importRunning);
    EXPECT_EQ(rig.view.sampleStatusHistory.front(), "Reading kick.wav…");
}

TEST_F(ImportTest, OversizedFileAmongThreeIsRefusedUnread) {
    const auto big = dir / "big.wav";
    { std::ofstream(big).put('x'); }
    // Grows the one-byte file to 25 MiB, over the 20 MB limit, without having to produce that much
    // content.
    std::filesystem::resize_file(big, 25 * 1024 * 1024);
    const auto a = wav("a.wav", 4410), c = wav("c.wav", 4410);
    // Taken once the files exist, so the difference covers the import alone. The two small files
    // hold 8864 bytes each, far under the 1 MiB bound, while reading big.wav would add 25 MiB.
    const std::uint64_t readBefore = bytesReadByProcess();
    import({a, {big.string(), "big.wav", ""}, c});
    EXPECT_LT(bytesReadByProcess() - readBefore, 1024u * 1024) << "the oversized file was read";
    EXPECT_EQ(rig.c().project().samples.size(), 2u);
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"2 samples added. Select + in My samples to create a track.",
                                                       "big.wav: File size must be between 1 byte and 20 MB."}));
    EXPECT_EQ(rig.view.importsShown, 0) << "the dialog stays open";
}

TEST_F(ImportTest, PerFileChecks) {
    struct Row {
        const char* name;
        // Called inside the loop with the running fixture, because the file has to be written into
        // that test's own directory.
        std::function<ChosenFile(ImportTest&)> make;
        const char* error;  // empty: accepted
    };
    // The length limit includes its end: 30 * 44100 = 1323000 frames pass, and 441 more, 0.01 s,
    // are refused. The vanished file is chosen but not created, so its message is the system's own
    // text.
    const Row rows[] = {
        {"exactly 30 s", [](ImportTest& t) { return t.wav("thirty.wav", 30 * 44100); }, ""},
        {"30.01 s", [](ImportTest& t) { return t.wav("long.wav", 30 * 44100 + 441); },
         "long.wav: Samples are limited to 30 seconds. Trim the recording first."},
        {"empty file",
         [](ImportTest& t) {
             std::ofstream(t.dir / "empty.wav").flush();
             return ChosenFile{(t.dir / "empty.wav").string(), "empty.wav", ""};
         },
         "empty.wav: File size must be between 1 byte and 20 MB."},
        {"not audio",
         [](ImportTest& t) {
             writeFile(t.dir / "notes.txt", std::vector<std::uint8_t>(1000, 'a'));
             return ChosenFile{(t.dir / "notes.txt").string(), "notes.txt", "text/plain"};
         },
         "notes.txt: Audio is corrupt or unsupported on this device. Try WAV or MP3."},
        {"vanished",
         [](ImportTest& t) { return ChosenFile{(t.dir / "gone.wav").string(), "gone.wav", ""}; },
         "gone.wav: No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one project, so each is judged by the change it makes: the accepted row
        // adds one sample, a refused one leaves the count as it was.
        const auto before = rig.c().project().samples.size();
        import({r.make(*this)});
        if (*r.error) {
            EXPECT_EQ(rig.c().project().samples.size(), before);
            EXPECT_EQ(statusLines(), (std::vector<std::string>{"No samples were added.", r.error}));
        } else {
            EXPECT_EQ(rig.c().project().samples.size(), before + 1);
        }
    }
}

// A name is the file name without its last extension, cut to 40 characters. A trailing dot with
// nothing after it is no extension and stays, and a file that is all extension falls back to a
// default word.
TEST_F(ImportTest, NamesComeFromFileNames) {
    struct Row {
        const char* file;
        const char* name;
    };
    for (const Row& r : {Row{"kick.wav", "kick"}, Row{"take.1.mp3", "take.1"}, Row{".wav", "Sample"},
                         Row{"noext", "noext"}, Row{"trailing.", "trailing."},
                         Row{"a-very-long-file-name-of-more-than-forty-characters.wav",
                             "a-very-long-file-name-of-more-than-forty"}})
        EXPECT_EQ(sampleNameFromFile(r.file), r.name) << r.file;
    // The fallback word is translated, so ".wav" gives another name in Indonesian. English has to
    // be set again before the import below, which expects "Sample".
    setLanguage("id");
    EXPECT_EQ(sampleNameFromFile(".wav"), "Sampel");
    setLanguage("en");
    import({wav(".wav", 441)});
    ASSERT_EQ(rig.c().project().samples.size(), 1u);
    EXPECT_EQ(rig.c().project().samples[0].name, "Sample");
    EXPECT_EQ(rig.c().project().samples[0].fileName, ".wav");
}

// With 31 samples present, the first of two files takes the last place and the second is refused
// by name, while the import as a whole still succeeds. The 31 records have no audio in the library
// and count all the same.
TEST_F(ImportTest, ThirtyTwoSampleLimit) {
    Project p = makeProject(false);
    for (int i = 0; i < 31; ++i)
        p.samples.push_back(SampleInfo{"sample_s" + std::to_string(i), "s", "s.wav", "audio/wav", 10, 1, 60, true});
    rig.c().loadProject(p);
    import({wav("one.wav", 441), wav("two.wav", 441)});
    EXPECT_EQ(rig.c().project().samples.size(), 32u);
    EXPECT_EQ(rig.c().project().samples.back().name, "one");
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"1 samples added. Select + in My samples to create a track.",
                                                       "two.wav: Up to 32 samples per project."}));
}

TEST_F(ImportTest, EncodedAndDecodedTotals) {
    Project p = makeProject(false);
    // 59.9 MiB already: a 0.2 MiB file would pass the dialog's own size check.
    p.samples.push_back(SampleInfo{"sample_big", "big", "big.wav", "audio/wav", 60 * MIB - MIB / 10, 1, 60, true});
    rig.c().loadProject(p);
    import({wav("fits.wav", 20000), wav("over.wav", 60000)});
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"1 samples added. Select + in My samples to create a track.",
                                                       "over.wav: Samples are limited to 60 MB in total."}));

    // A decoded total already near 96 MiB: the next buffer does not fit.
    Project q = makeProject(false);
    // The encoded size is set to just 100 bytes, so the file total cannot be what refuses the next
    // sample.
    q.samples.push_back(SampleInfo{"sample_wide", "wide", "wide.wav", "audio/wav", 100, 1, 60, true});
    auto wide = std::make_shared<SampleBuffer>();
    // Samples are 4-byte floats, so this buffer ends 400 bytes short of 96 MiB. The 400 mono
    // frames of small.wav need 1600 bytes.
    wide->channels.assign(1, std::vector<float>(static_cast<std::size_t>(96 * MIB / 4 - 100)));
    rig.c().library().put("sample_wide", nullptr, wide);
    rig.c().loadProject(q);
    import({wav("small.wav", 400)});
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"No samples were added.",
                                                       "small.wav: Audio memory is full. Use shorter samples."}));
}

// Undo takes the samples out of the project but leaves their audio in the library. Redo therefore
// brings back playable samples under the same ids, as adding a track from one of them shows.
TEST_F(ImportTest, UndoAndRedoOfAnImport) {
    import({wav("a.wav", 4410), wav("b.wav", 4410)});
    const Project withSamples = rig.c().project();
    const std::string id = withSamples.samples[0].id;
    // true steps back in the history, false steps forward.
    rig.c().restoreHistory(true);
    EXPECT_TRUE(rig.c().project().samples.empty());
    EXPECT_NE(rig.c().library().buffer(id), nullptr) << "audio stays in the library";
    rig.c().restoreHistory(false);
    EXPECT_EQ(rig.c().project(), withSamples);
    rig.c().addTrack(id);
    EXPECT_EQ(rig.c().project().tracks.back().type, id);
    EXPECT_EQ(rig.c().project().tracks.back().name, "a");
}

TEST_F(ImportTest, ProjectReplacedWhileReadingStoresNothing) {
    rig.c().changeTempo(130);
    rig.c().importAudioFiles({wav("a.wav", 4410), wav("b.wav", 4410)}, {});
    rig.async.step();  // the first file is read and decoded
    rig.c().restoreHistory(true);
    rig.async.drain();
    EXPECT_EQ(rig.view.sampleStatus, "The project changed. Please import again.");
    EXPECT_TRUE(rig.c().project().samples.empty());
    // Zero writes also show that storing waits until all files are read; a write per file would
    // have left a.wav behind.
    EXPECT_EQ(rig.store.assetWrites, 0);
    EXPECT_FALSE(rig.c().importBusy());
}

// The counterpart of the test above: an ordinary edit does not cancel a running import, and the
// import in turn does not overwrite the edit.
TEST_F(ImportTest, EditsInTheSameProjectDuringAnImportStay) {
    rig.c().importAudioFiles({wav("a.wav", 4410)}, {});
    rig.c().changeTempo(90);
    rig.async.drain();
    EXPECT_EQ(rig.c().project().bpm, 90);
    EXPECT_EQ(rig.c().project().samples.size(), 1u);
}

// A second import started during the first is ignored, not queued: after the drain there is still
// one sample. Once the first has ended, the same file is accepted.
TEST_F(ImportTest, OneImportAtATime) {
    rig.c().importAudioFiles({wav("a.wav", 4410)}, {});
    EXPECT_TRUE(rig.view.importRunning);
    rig.c().importAudioFiles({wav("b.wav", 4410)}, {});
    rig.async.drain();
    ASSERT_EQ(rig.c().project().samples.size(), 1u);
    EXPECT_EQ(rig.c().project().samples[0].name, "a");
    import({wav("b.wav", 4410)});
    EXPECT_EQ(rig.c().project().samples.size(), 2u);
}

TEST_F(ImportTest, StoreRefusalAddsNothing) {
    // The store raises its message in Indonesian, and the status line shows it in the current
    // language.
    rig.store.failWrites = "Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.";
    import({wav("a.wav", 4410)});
    EXPECT_TRUE(rig.c().project().samples.empty());
    EXPECT_FALSE(rig.c().history().canUndo());
    EXPECT_EQ(rig.view.sampleStatus, "Device storage is unavailable. Use Save project.");
    // A refused write leaves nothing behind in the library either, so no audio stays in memory
    // without a sample that owns it.
    EXPECT_EQ(rig.c().library().size(), 0u);
}

TEST_F(ImportTest, CompressedFormatsWhereTheEncoderExists) {
    struct Row {
        const char* encoder;
        const char* file;
    };
    // Counts the formats tried so far. All of them go into one project, so the sample count must
    // equal this number after each import, whichever encoders are missing.
    int tried = 0;
    std::string missing;
    for (const Row& r : {Row{"flac", "tone.flac"}, Row{"libmp3lame", "tone.mp3"}, Row{"libvorbis", "tone.ogg"}}) {
        if (!hasEncoder(r.encoder)) {
            missing += std::string(missing.empty() ? "" : ", ") + r.encoder;
            continue;
        }
        ASSERT_TRUE(encodeTone(dir / r.file, r.encoder, 1.5)) << r.file;
        import({{(dir / r.file).string(), r.file, ""}});
        ASSERT_EQ(rig.c().project().samples.size(), static_cast<std::size_t>(++tried)) << rig.view.sampleStatus;
        const SampleInfo& s = rig.c().project().samples.back();
        // Lossy formats may decode to slightly more than was encoded, since MP3, for one, works in
        // frames of 1152 samples, about 26 ms at 44.1 kHz.
        EXPECT_NEAR(s.duration, 1.5, 0.06) << r.file;
        EXPECT_EQ(s.mime, "application/octet-stream") << "no type reported";
    }
    // The formats that could be made have been checked either way; the ones
    // that could not leave the test marked as skipped, and failed in CI.
    if (!missing.empty()) TEMBREL_SKIP("ffmpeg has no encoder for " + missing);
}

}  // namespace
}  // namespace tembrel::testing
