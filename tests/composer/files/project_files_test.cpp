/*
 * Drives saving and opening of project files through a composer on fakes, with real files in a
 * temporary directory and the platform's audio decoder. An open reads and checks the file in
 * queued work, stores its audio, then asks before it replaces the project; a save gathers the
 * audio, hands the text to the saver and then autosaves. Queued work runs when a test drains it,
 * and delayed autosaves fire when it advances the timers, so a test has to do both before it can
 * claim that nothing happened. The same checks also run without a composer, and for MIDI files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "music/samples/platform_decoder.h"
#include "composer/format/base64.h"
#include "composer/format/json_writer.h"
#include "composer/files/headless.h"
#include "composer/files/project_files.h"
#include "base/error.h"
#include "composer/i18n/i18n.h"
#include "composer/midi/import.h"
#include "composer/model/factory.h"
#include "tests/composer/midi/smf_builder.h"
#include "tests/composer/ops/fakes.h"
#include "tests/composer/samples/audio_files.h"
#include "tests/support/process_io.h"

namespace tembrel::testing {
namespace {

class ProjectFilesTest : public ::testing::Test {
public:
    void SetUp() override {
        setLanguage("en");
        // Without a decoder no audio could be imported or opened. A fatal failure here keeps the
        // test body from running.
        ASSERT_NE(decoder, nullptr);
    }
    // Writes a real file, because the composer is given a path and reads the bytes itself.
    ChosenFile wav(const std::string& name, std::uint32_t frames) {
        writeFile(dir / name, wavBytes(frames));
        return {(dir / name).string(), name, "audio/wav"};
    }
    // The current project with two imported samples and a track for each.
    void twoSampleProject() {
        // The two lengths differ, so the files differ in size and duration and a mix-up of their
        // audio would be noticed.
        c().importAudioFiles({wav("kick.wav", 4410), wav("pad.wav", 8820)}, {true, 60});
        // The import is queued; the samples are in the project once the queue has been drained.
        rig.async.drain();
        ASSERT_EQ(c().project().samples.size(), 2u);
        // The demo has six tracks, so the two sample tracks land at positions 6 and 7, which later
        // tests rely on.
        c().addTrack(c().project().samples[0].id);
        c().addTrack(c().project().samples[1].id);
    }
    // Copies the text byte for byte, with zero bytes and invalid UTF-8 intact, and leaves the
    // media type empty, so the kind of file must be told from its name or content.
    ChosenFile writeText(const std::string& name, const std::string& text) {
        writeFile(dir / name, std::vector<std::uint8_t>(text.begin(), text.end()));
        return {(dir / name).string(), name, ""};
    }
    // The project as a file, with the audio given per sample id.
    std::string fileText(const Project& p, const std::map<std::string, Bytes>& audio) {
        // The spans point into `audio`, which therefore has to live until the writer returns. A
        // sample without an entry is reported as having no audio.
        return writeProjectJson(p, [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
            auto it = audio.find(s.id);
            if (it == audio.end()) return std::nullopt;
            return std::span<const std::uint8_t>(it->second);
        });
    }
    // Afterwards either a question is pending or a toast tells of the failure. The project is not
    // replaced until the test answers.
    void open(const ChosenFile& f) {
        c().openProjectFile(f);
        rig.async.drain();
    }
    Composer& c() { return rig.c(); }

    TempDir dir;
    std::unique_ptr<AudioDecoder> decoder = makePlatformDecoder();
    // Takes the raw decoder pointer, so the decoder must be declared first: it is then created
    // before the rig and destroyed after it.
    Rig rig{decoder.get()};
};

TEST_F(ProjectFilesTest, SaveEmbedsEveryAudioAndThenAutosaves) {
    twoSampleProject();
    const Project before = c().project();
    const auto depth = c().history().undoDepth();
    // Drops the autosaves of the setup, so that the one counted below belongs to the save.
    rig.store.saved.clear();
    c().saveProjectFile();
    rig.async.drain();
    ASSERT_EQ(rig.saver.files.size(), 1u);
    EXPECT_EQ(rig.saver.files[0].first, "Midnight sketches.tbq");
    const std::string& text = *rig.saver.files[0].second;
    // The file carries the bytes of the imported file as they were, not a re-encoded copy.
    EXPECT_NE(text.find("\"data\":\"" + bytesToBase64(readFile(dir / "kick.wav")) + "\""), std::string::npos);
    EXPECT_NE(text.find("\"data\":\"" + bytesToBase64(readFile(dir / "pad.wav")) + "\""), std::string::npos);
    EXPECT_EQ(rig.store.saved.size(), 1u);
    EXPECT_EQ(rig.view.lastToast(), "Project and samples saved");
    // Saving is no edit: the project and the undo history stay as they were.
    EXPECT_EQ(c().project(), before);
    EXPECT_EQ(c().history().undoDepth(), depth);
}

TEST_F(ProjectFilesTest, SaveTakesAudioFromTheStoreWhenNotInMemory) {
    Project p = makeProject(false);
    const Bytes bytes = wavBytes(441);
    p.samples.push_back(SampleInfo{"sample_old", "old", "old.wav", "audio/wav", static_cast<long long>(bytes.size()), 0.01, 60, true});
    // The audio is put in the store alone and not in the library, so the save has to fetch it from
    // there.
    rig.store.assets["sample_old"] = std::make_shared<const Bytes>(bytes);
    c().loadProject(p);
    c().saveProjectFile();
    rig.async.drain();
    ASSERT_EQ(rig.saver.files.size(), 1u);
    EXPECT_EQ(rig.saver.files[0].first, "Untitled session.tbq");
    EXPECT_NE(rig.saver.files[0].second->find(bytesToBase64(bytes)), std::string::npos);
}

TEST_F(ProjectFilesTest, FailedSavesSayWhyAndSkipTheAutosave) {
    struct Row {
        const char* name;
        // Runs inside the loop on the shared fixture, so each row loads a project of its own and
        // does not depend on the row before.
        std::function<void(ProjectFilesTest&)> setup;
        const char* toast;
    };
    const Row rows[] = {
        {"missing sample",
         [](ProjectFilesTest& t) {
             Project p = makeProject(false);
             p.samples.push_back(SampleInfo{"sample_gone", "gone", "g.wav", "audio/wav", 10, 1, 60, true});
             t.c().loadProject(p);
         },
         "Could not save: Missing sample: gone"},
        {"cancelled dialog",
         [](ProjectFilesTest& t) {
             t.c().loadProject(makeProject(false));
             t.rig.saver.fail = "Penyimpanan dibatalkan.";
         },
         "Could not save: Save cancelled."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.setup(*this);
        // Finishes the work queued by loading before the saved list is cleared, so that it is not
        // mistaken for an autosave after the failed save.
        rig.async.drain();
        rig.store.saved.clear();
        c().saveProjectFile();
        rig.async.drain();
        // The saver fails with an Indonesian message and the toast shows it in English, so the
        // text is translated on its way to the user.
        EXPECT_EQ(rig.view.lastToast(), r.toast);
        EXPECT_TRUE(rig.store.saved.empty());
        EXPECT_TRUE(rig.saver.files.empty()) << "nothing reached the file";
        // Otherwise the cancelled dialog would also fail the rows added after it.
        rig.saver.fail.reset();
    }
}

// Without a way to save files (a headless composer) Save says so and
// leaves the project unsaved everywhere.
TEST_F(ProjectFilesTest, SaveWithoutASaverIsCancelled) {
    // Shares the rig's fakes but gets a null saver, so its toast and autosaves can be read from
    // the rig.
    Composer bare(ComposerServices{&rig.view, &rig.timers, &rig.playback, &rig.store, &rig.async, decoder.get(), nullptr});
    bare.loadProject(makeProject(false));
    rig.async.drain();
    rig.store.saved.clear();
    bare.saveProjectFile();
    rig.async.drain();
    EXPECT_EQ(rig.view.lastToast(), "Could not save: Save cancelled.");
    EXPECT_TRUE(rig.store.saved.empty());
}

TEST_F(ProjectFilesTest, OpenGivesEachSampleAFreshIdAndTracksFollow) {
    twoSampleProject();
    const Project saved = c().project();
    std::map<std::string, Bytes> audio{{saved.samples[0].id, readFile(dir / "kick.wav")},
                                       {saved.samples[1].id, readFile(dir / "pad.wav")}};
    const ChosenFile file = writeText("song.tbq", fileText(saved, audio));
    // Moves on to another project, so that opening the file has something to replace. Loading the
    // demo asks a question of its own, which the next line confirms.
    c().loadDemo();
    rig.view.answer(true);
    const Project before = c().project();
    const auto writes = rig.store.assetWrites;

    open(file);
    ASSERT_TRUE(rig.view.pending) << rig.view.lastToast();
    EXPECT_EQ(rig.view.pending->title, "Open Midnight sketches?");
    EXPECT_EQ(rig.view.pending->message, "This will replace the current project. You can restore it with Undo.");
    // Two samples add a single write, so a failure cannot leave one of them stored without the
    // other.
    EXPECT_EQ(rig.store.assetWrites, writes + 1) << "stored in one transaction before the question";
    // The audio is already stored here, but the project must wait for the answer.
    EXPECT_EQ(c().project(), before);
    rig.view.answer(true);
    EXPECT_EQ(rig.view.lastToast(), "Project and samples opened");

    const Project& p = c().project();
    ASSERT_EQ(p.samples.size(), 2u);
    EXPECT_NE(p.samples[0].id, p.samples[1].id);
    for (int i = 0; i < 2; ++i) {
        const SampleInfo& s = p.samples[static_cast<std::size_t>(i)];
        EXPECT_NE(s.id, saved.samples[static_cast<std::size_t>(i)].id);
        // The file's track types hold the old sample ids and have to be rewritten to the fresh
        // ones, or these tracks would point at samples the project does not have.
        EXPECT_EQ(p.tracks[static_cast<std::size_t>(6 + i)].type, s.id);
        EXPECT_EQ(*c().library().asset(s.id), audio.at(saved.samples[static_cast<std::size_t>(i)].id));
        // Both copies must be there: the library serves the running session, the store a later
        // load.
        EXPECT_EQ(*rig.store.assets.at(s.id), *c().library().asset(s.id));
    }
    // The audio under the old ids is untouched.
    EXPECT_EQ(*c().library().asset(saved.samples[0].id), readFile(dir / "kick.wav"));
    // The open is one undo step, so a single undo brings back the demo.
    c().restoreHistory(true);
    EXPECT_EQ(c().project(), before);
}

TEST_F(ProjectFilesTest, DecliningChangesNothingButTheStoredAudio) {
    twoSampleProject();
    const Project saved = c().project();
    const ChosenFile file = writeText("song.tbq", fileText(saved, {{saved.samples[0].id, readFile(dir / "kick.wav")},
                                                                     {saved.samples[1].id, readFile(dir / "pad.wav")}}));
    // Lets autosaves still waiting from the setup fire before the list is cleared. The second
    // advance, after the answer, gives a wrong autosave the time to show up.
    rig.timers.advance(1000);
    rig.store.saved.clear();
    const auto depth = c().history().undoDepth();
    open(file);
    rig.view.answer(false);
    rig.timers.advance(1000);
    EXPECT_EQ(c().project(), saved);
    EXPECT_EQ(c().history().undoDepth(), depth);
    EXPECT_TRUE(rig.store.saved.empty());
    // Two assets from the import and two stored under fresh ids before the question. Declining
    // does not remove the latter.
    EXPECT_EQ(rig.store.assets.size(), 4u);
}

TEST_F(ProjectFilesTest, AFailedOpenChangesAndStoresNothing) {
    twoSampleProject();
    const Project good = c().project();
    const Bytes kick = readFile(dir / "kick.wav"), pad = readFile(dir / "pad.wav");
    Bytes shortKick = kick;
    // One byte short of the size the project declares, so the audio does not count as the sample's
    // and the sample is reported missing.
    shortKick.pop_back();
    Project longer = good;
    longer.samples[1].duration += 0.2;
    Project other = good;
    // Declares the shorter size, so that the filler bytes in the last row pass the size check and
    // get as far as the decoder.
    other.samples[0].bytes = static_cast<long long>(shortKick.size());
    const std::string valid = fileText(good, {{good.samples[0].id, kick}, {good.samples[1].id, pad}});
    std::string badBase64 = valid;
    // The searched text is 8 characters long, so this overwrites the first base64 character and
    // keeps the length.
    badBase64.replace(badBase64.find("\"data\":\"") + 8, 1, "*");

    struct Row {
        const char* name;
        std::string text;
        // Empty where the wording after the prefix comes from the JSON parser and is not pinned
        // down.
        std::string toast;
    };
    const Row rows[] = {
        {"not JSON", "{\"app\":", ""},
        {"invalid project", "{\"app\":\"other\"}", "Could not open project: Invalid Tembrel project format."},
        {"one byte fewer", fileText(good, {{good.samples[0].id, shortKick}, {good.samples[1].id, pad}}),
         "Could not open project: Missing sample: kick. Open a .tbq project that includes the audio."},
        {"invalid base64", badBase64, "Could not open project: Invalid project audio data."},
        {"duration mismatch", fileText(longer, {{good.samples[0].id, kick}, {good.samples[1].id, pad}}),
         "Could not open project: Sample duration mismatch: pad"},
        {"not audio", fileText(other, {{good.samples[0].id, Bytes(shortKick.size(), 7)}, {good.samples[1].id, pad}}),
         "Could not open project: Audio is corrupt or unsupported on this device. Try WAV or MP3."},
    };
    rig.timers.advance(1000);
    rig.store.saved.clear();
    const auto depth = c().history().undoDepth();
    const auto assets = rig.store.assets.size();
    const auto library = c().library().size();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.view.toasts.clear();
        open(writeText("bad.tbq", r.text));
        // One failure, one toast: neither silence nor a second message is accepted.
        ASSERT_EQ(rig.view.toasts.size(), 1u);
        if (!r.toast.empty())
            EXPECT_EQ(rig.view.lastToast(), r.toast);
        else
            EXPECT_TRUE(rig.view.lastToast().starts_with("Could not open project: ")) << rig.view.lastToast();
        EXPECT_FALSE(rig.view.pending);
        // Gives a delayed autosave the time to fire before the list is checked for being empty.
        rig.timers.advance(1000);
        EXPECT_EQ(c().project(), good);
        EXPECT_EQ(c().history().undoDepth(), depth);
        EXPECT_TRUE(rig.store.saved.empty());
        EXPECT_EQ(rig.store.assets.size(), assets);
        EXPECT_EQ(c().library().size(), library);
    }
    // A sample entry without `data`.
    std::string noData = valid;
    const auto at = noData.find(",\"data\":\"");
    // Removes the member up to its closing quote. The opening part is 9 characters, so the search
    // for the closing quote starts at `at + 9`; for ,"data":"AB" it is found at `at + 11` and 12
    // characters go.
    noData.erase(at, noData.find('"', at + 9) + 1 - at);
    rig.view.toasts.clear();
    open(writeText("nodata.tbq", noData));
    EXPECT_EQ(rig.view.lastToast(), "Could not open project: Invalid project audio data.");
    EXPECT_EQ(rig.store.assets.size(), assets);
}

TEST_F(ProjectFilesTest, SizeLimitIsCheckedBeforeReading) {
    // The two files lie on either side of the limit: one exactly at it, one a single byte over.
    const auto exact = dir / "exact.tbq", over = dir / "over.tbq";
    { std::ofstream(exact).put(' '); }
    std::filesystem::resize_file(exact, MAX_PROJECT_FILE_BYTES);  // zero bytes: read, then not JSON
    { std::ofstream(over).put(' '); }
    std::filesystem::resize_file(over, MAX_PROJECT_FILE_BYTES + 1);
    const std::uint64_t readBefore = bytesReadByProcess();
    open({over.string(), "over.tbq", ""});
    EXPECT_EQ(rig.view.lastToast(), "Project too large. The limit is 85 MB.");
    // The file is over 80 MB, so less than 1 MiB read by the whole process shows that it was
    // refused by its size alone.
    EXPECT_LT(bytesReadByProcess() - readBefore, 1024u * 1024) << "the oversized file was read";
    open({exact.string(), "exact.tbq", ""});
    // The size message lacks this prefix, so the prefix shows that a file exactly at the limit
    // passed the size check and failed later.
    EXPECT_TRUE(rig.view.lastToast().starts_with("Could not open project: ")) << rig.view.lastToast();
}

TEST_F(ProjectFilesTest, VersionOneWithoutSamplesAndTextRules) {
    Project p = makeProject(false);
    std::string text = fileText(p, {});
    const std::string v2 = "\"version\":2,\"samples\":[],";
    // Turns the writer's current output into the older form. It depends on the exact text: if the
    // writer changes, find returns npos and replace throws.
    text.replace(text.find(v2), v2.size(), "\"version\":1,");
    // 16 is the length of the old name. The byte 0xFF is not valid in UTF-8 and must be read as
    // U+FFFD, the three bytes EF BF BD expected in the title.
    text.replace(text.find("Untitled session"), 16, "Lagu \xff malam");
    // The three bytes in front are a UTF-8 byte order mark, which the JSON reader must not get to
    // see as content.
    open(writeText("old.json", "\xEF\xBB\xBF" + text));
    ASSERT_TRUE(rig.view.pending) << rig.view.lastToast();
    EXPECT_EQ(rig.view.pending->title, "Open Lagu \xEF\xBF\xBD malam?");
    rig.view.answer(true);
    // An old file is raised to the current version on opening, so saving it writes the current
    // form.
    EXPECT_EQ(c().project().version, 2);
    c().saveProjectFile();
    rig.async.drain();
    ASSERT_EQ(rig.saver.files.size(), 1u);
    EXPECT_NE(rig.saver.files[0].second->find("\"version\":2,\"samples\":[],"), std::string::npos);
    // The replacement character is dropped from the file name, while the spaces on both sides of
    // it stay, hence two in a row.
    EXPECT_EQ(rig.saver.files[0].first, "Lagu  malam.tbq");
}

TEST_F(ProjectFilesTest, HeadlessOpenPreparesLikeTheComposer) {
    twoSampleProject();
    const Project saved = c().project();
    const ChosenFile file = writeText("song.tbq", fileText(saved, {{saved.samples[0].id, readFile(dir / "kick.wav")},
                                                                     {saved.samples[1].id, readFile(dir / "pad.wav")}}));
    // Starts with an empty library and store, so what is found in them below was put there by this
    // open. There is no question to answer: the project is returned directly.
    SampleLibrary library;
    MemoryStore store;
    const Project p = openProjectFileHeadless(file.path, library, store, decoder.get());
    ASSERT_EQ(p.samples.size(), 2u);
    EXPECT_NE(p.samples[0].id, saved.samples[0].id);
    EXPECT_EQ(p.tracks[6].type, p.samples[0].id);
    EXPECT_NE(library.buffer(p.samples[1].id), nullptr);
    EXPECT_EQ(store.assets().size(), 2u);

    const auto over = dir / "over.tbq";
    { std::ofstream(over).put(' '); }
    std::filesystem::resize_file(over, MAX_PROJECT_FILE_BYTES + 1);
    // Here a failure is thrown instead of shown. The exception carries the untranslated message,
    // so it goes through tr before the comparison.
    try {
        openProjectFileHeadless(over.string(), library, store, decoder.get());
        ADD_FAILURE() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(tr(e.what()), "Project too large. The limit is 85 MB.");
    }
}

// A MIDI file takes the road of a project file: read on the worker, the
// question, one undo step, and its notices in the toast.
TEST_F(ProjectFilesTest, AMidiFileOpensThroughTheSameQuestion) {
    MidiTrack head;
    // 300 BPM lies above the highest tempo a project can have, so the import must clamp it to 240
    // and say so in the toast.
    head.name("Tune").bpm(0, 300);
    MidiTrack piano;
    piano.note(0, 48, 0, 60).note(96, 48, 0, 64);
    const MidiBytes bytes = midiFile(1, {head, piano});
    const std::string text(bytes.begin(), bytes.end());
    const Project before = c().project();
    const auto depth = c().history().undoDepth();

    open(writeText("tune.mid", text));
    ASSERT_TRUE(rig.view.pending) << rig.view.lastToast();
    EXPECT_EQ(rig.view.pending->title, "Open Tune?");
    EXPECT_EQ(rig.view.pending->message, "This will replace the current project. You can restore it with Undo.");
    EXPECT_EQ(c().project(), before);
    rig.view.answer(true);
    EXPECT_EQ(rig.view.lastToast(),
              "MIDI file opened. The file's tempo of 300 BPM is outside 40\u2013240 BPM; the project uses 240 BPM.");
    EXPECT_EQ(c().project().bpm, 240);
    // The first MIDI track holds a name and a tempo but no notes, and no project track is made for
    // it.
    ASSERT_EQ(c().project().tracks.size(), 1u);
    EXPECT_EQ(c().project().tracks[0].type, "piano");
    EXPECT_EQ(c().history().undoDepth(), depth + 1);
    c().restoreHistory(true);
    EXPECT_EQ(c().project(), before);

    // By its media type, or by its bytes whatever its name; in Indonesian.
    setLanguage("id");
    // The name has no extension, so the media type is the hint given. The next file is named like
    // a project and has no media type, so its bytes must tell.
    open({writeText("tune", text).path, "tune", "audio/midi"});
    EXPECT_TRUE(rig.view.answer(true));
    open(writeText("renamed.tbq", text));
    ASSERT_TRUE(rig.view.pending) << rig.view.lastToast();
    rig.view.answer(true);
    EXPECT_EQ(rig.view.lastToast(),
              "File MIDI berhasil dibuka. Tempo file 300 BPM di luar 40\u2013240 BPM; proyek memakai 240 BPM.");
    setLanguage("en");

    // Taken after the Indonesian opens, as the project the three failing files must leave alone.
    const Project opened = c().project();
    const auto big = dir / "big.mid";
    { std::ofstream(big).put(' '); }
    std::filesystem::resize_file(big, midi::MAX_MIDI_FILE_BYTES + 1);
    const std::uint64_t readBefore = bytesReadByProcess();
    struct Row {
        ChosenFile file;
        const char* toast;
    };
    // The second row holds valid JSON under a .mid name: it is treated as a MIDI file and fails as
    // one, instead of being tried as a project.
    for (const Row& r : {Row{writeText("broken.mid", "MThd\0\0"), "Could not open project: The MIDI file's header is damaged."},
                         Row{writeText("song.mid", "{}"), "Could not open project: This is not a Standard MIDI File."},
                         Row{{big.string(), "big.mid", ""}, "Could not open project: MIDI file too large. The limit is 16 MB."}}) {
        SCOPED_TRACE(r.file.name);
        rig.view.toasts.clear();
        open(r.file);
        EXPECT_EQ(rig.view.lastToast(), r.toast);
        EXPECT_FALSE(rig.view.pending);
        EXPECT_EQ(c().project(), opened);
    }
    // Measured over the three opens together. The other two files are a few bytes long, so the
    // bound is really about the 16 MB one.
    EXPECT_LT(bytesReadByProcess() - readBefore, 1024u * 1024) << "the oversized file was read";
}

}  // namespace
}  // namespace tembrel::testing
