/*
 * Saves a project with its samples' audio as one file, and opens such files or MIDI files, with a
 * window or without. Saving gathers the audio sample by sample, writes the JSON through runAsync,
 * passes the text to the file saver and then stores the project locally. Opening reads the file
 * through runAsync into a shared result, prepares the samples and asks before replacing the
 * current project. Window callbacks hold a shared alive flag and check it before they touch the
 * ProjectFiles object. The headless opener uses the same sample preparation but waits for nothing:
 * its store must answer within the call.
 */
#include "composer/files/project_files.h"

#include "composer/files/headless.h"

#include <filesystem>
#include <map>
#include <span>
#include <optional>
#include <utility>

#include "base/error.h"
#include "composer/format/filename.h"
#include "composer/format/json_writer.h"
#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/midi/import.h"
#include "composer/midi/smf.h"
#include "composer/ops/composer.h"
#include "composer/samples/prepare.h"

namespace tembrel {
namespace {

using AudioMap = std::map<std::string, SharedBytes>;

// Collects each sample's bytes in order, from memory or the store; the first
// missing one fails.
struct AudioCollector : std::enable_shared_from_this<AudioCollector> {
    std::vector<SampleInfo> samples;
    // Borrowed, like the store below: both must outlive the collection, which may wait on the
    // store between samples.
    const SampleLibrary* library = nullptr;
    DeviceStore* store = nullptr;
    // The sample being fetched. accept() and missing() both refer to it, so it moves on only after
    // the bytes are filed.
    std::size_t index = 0;
    AudioMap audio;
    std::function<void(Failure, AudioMap)> done;

    void next() {
        if (index == samples.size()) return done(std::nullopt, std::move(audio));
        const SampleInfo& s = samples[index];
        if (auto bytes = library->asset(s.id)) return accept(std::move(bytes));
        if (!store) return missing();
        // Keeps the collector alive until the store answers, as portableProject drops its own
        // reference on return. The collector must therefore be held by a shared_ptr.
        auto self = shared_from_this();
        store->readAsset(s.id, [self](Failure error, SharedBytes bytes) {
            // A store can answer without an error and still have no bytes, as MemoryStore does for
            // an unknown id. Both cases count as missing.
            if (error || !bytes) return self->missing();
            self->accept(std::move(bytes));
        });
    }
    void accept(SharedBytes bytes) {
        audio[samples[index].id] = std::move(bytes);
        ++index;
        next();
    }
    // Ends the collection: later samples are not fetched, and the audio gathered so far is not
    // passed on.
    void missing() { done(tr("Sampel hilang: {name}", {{"name", samples[index].name}}), {}); }
};

// What opening read on a worker: the project and its audio, or why not.
struct OpenResult {
    // Kept apart from `error` because its toast is shown without the "Gagal membuka proyek"
    // prefix.
    bool tooLarge = false;
    // Empty when reading succeeded.
    std::string error;
    Project project;
    std::optional<EmbeddedSamples> embedded;
    // A MIDI file becomes a project without samples, with its notices.
    bool midi = false;
    std::vector<std::string> notices;
};

// Moves the document and the ids out of `contents` but leaves its project alone, so callers may
// take the project before or after this call.
EmbeddedSamples embeddedSamples(ProjectFileContents& contents) {
    EmbeddedSamples embedded;
    embedded.owner = std::move(contents.document);
    embedded.entries.reserve(contents.samples.size());
    for (auto& s : contents.samples) embedded.entries.push_back({std::move(s.id), s.data});
    return embedded;
}

// A MIDI file by its name or media type, or by its first bytes whatever it
// is called; anything else is read as a project file.
void readForOpening(const ChosenFile& file, OpenResult& out) {
    // The name or type decides which size limit applies to the read. A file that is too large ends
    // as a MIDI error if it was named as one, otherwise as tooLarge.
    const bool named = midi::isMidiFile(file.name, file.mime);
    std::optional<std::string> bytes =
        readFileUpTo(file.path, named ? midi::MAX_MIDI_FILE_BYTES : MAX_PROJECT_FILE_BYTES);
    if (!bytes && !named) {
        out.tooLarge = true;
        return;
    }
    if (!bytes) throw UserError(tr(MIDI_FILE_TOO_LARGE));
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (named || midi::looksLikeSmf(view)) {
        // A file known as MIDI only by its first bytes was read under the project limit, so the
        // MIDI limit is applied here.
        if (bytes->size() > midi::MAX_MIDI_FILE_BYTES) throw UserError(tr(MIDI_FILE_TOO_LARGE));
        midi::MidiImport imported = midi::importMidi(view, std::filesystem::path(file.name).stem().string());
        out.midi = true;
        out.project = std::move(imported.project);
        out.notices = std::move(imported.notices);
        return;
    }
    // `view` points into these bytes, so they may be moved only now that the MIDI branch has
    // returned.
    ProjectFileContents contents = readProjectText(std::move(*bytes));
    out.project = std::move(contents.project);
    out.embedded = embeddedSamples(contents);
}

}  // namespace

void portableProject(const Project& project, const SampleLibrary& library, DeviceStore* store, AsyncRunner* async,
                     std::function<void(Failure, std::shared_ptr<const std::string>)> done) {
    auto collector = std::make_shared<AudioCollector>();
    collector->samples = project.samples;
    collector->library = &library;
    collector->store = store;
    // The text may be written after this function has returned, so it works from a copy that later
    // edits cannot reach.
    auto copy = std::make_shared<const Project>(project);
    collector->done = [copy, async, done = std::move(done)](Failure error, AudioMap audio) {
        if (error) return done(std::move(error), nullptr);
        // The work fills `text` and `failure`, and the step after it reads them. Both lambdas
        // share ownership, so they last until the second has run.
        auto text = std::make_shared<std::string>();
        auto failure = std::make_shared<Failure>();
        auto shared = std::make_shared<const AudioMap>(std::move(audio));
        runAsync(
            async,
            [copy, shared, text, failure] {
                // An exception is turned into a Failure here, so that it reaches the caller
                // through `done` like a missing sample does.
                try {
                    *text = writeProjectJson(*copy, [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
                        auto it = shared->find(s.id);
                        if (it == shared->end()) return std::nullopt;
                        return std::span<const std::uint8_t>(*it->second);
                    });
                } catch (const std::exception& e) {
                    *failure = e.what();
                }
            },
            [text, failure, done] {
                if (*failure) return done(std::move(*failure), nullptr);
                done(std::nullopt, text);
            });
    };
    // Samples found in the library are collected without waiting, so `done` can hear of a missing
    // one before this function returns.
    collector->next();
}

// Pending callbacks hold copies of this pointer and return once it reads false, before they use
// `this`. Their `done` is then not called.
ProjectFiles::~ProjectFiles() { *alive_ = false; }

void ProjectFiles::saveProjectFile(std::function<void()> done) {
    if (saving_) return;
    // Stays set across all the asynchronous steps. Each way out must clear it, or later saves
    // would be ignored: fail() does so on errors, the last callback on success.
    saving_ = true;
    auto alive = alive_;
    auto fail = [this, alive, done](const std::string& message) {
        if (!*alive) return;
        saving_ = false;
        composer_.view().toast(tr("Gagal menyimpan: {error}", {{"error", tr(message)}}));
        if (done) done();
    };
    const std::string fileName = filename(composer_.project().name) + ".tbq";
    // Taken in the same call that copies the project, so the mark and the file's content describe
    // the same state.
    const auto& services = composer_.services();
    // The file holds the project as it is now; later edits are not in it.
    const std::uint64_t mark = composer_.changeMark();
    portableProject(composer_.project(), composer_.library(), services.store, services.async,
                    [this, alive, fail, fileName, done, mark](Failure error, std::shared_ptr<const std::string> text) {
                        if (!*alive) return;
                        if (error) return fail(*error);
                        FileSaver* saver = composer_.services().saver;
                        // Passed untranslated, because fail() runs tr() over its message.
                        if (!saver) return fail("Penyimpanan dibatalkan.");
                        saver->downloadBlob(text, "application/octet-stream", fileName,
                                            [this, alive, fail, done, mark](Failure error) {
                                                if (!*alive) return;
                                                if (error) return fail(*error);
                                                // Uses the mark from the start of the save, not the
                                                // current one, since edits made meanwhile are not in
                                                // the file.
                                                composer_.markStored(mark);
                                                // The callback gets no outcome, so the success toast
                                                // speaks for the file already written. Only here
                                                // does the save count as over.
                                                composer_.saveLocal([this, alive, done] {
                                                    if (!*alive) return;
                                                    saving_ = false;
                                                    composer_.view().toast(tr("Proyek dan sampel berhasil disimpan"));
                                                    if (done) done();
                                                });
                                            });
                    });
}

void ProjectFiles::openProjectFile(const ChosenFile& file, std::function<void()> done) {
    // Filled by the work and read by the step after it. Shared ownership keeps it alive even if
    // this object goes first.
    auto result = std::make_shared<OpenResult>();
    auto alive = alive_;
    auto fail = [this, alive, done](const std::string& message) {
        if (!*alive) return;
        composer_.view().toast(tr("Gagal membuka proyek: {error}", {{"error", tr(message)}}));
        if (done) done();
    };
    // The question before the project replaces the current one; the toast
    // once it has.
    auto ask = [this, alive, done](Project project, std::string opened) {
        const std::string title = tr("Buka {name}?", {{"name", project.name}});
        auto shared = std::make_shared<Project>(std::move(project));
        composer_.view().confirmAction(
            title, tr("Proyek saat ini akan diganti. Kamu bisa mengembalikannya dengan Urungkan."),
            [this, alive, shared, opened = std::move(opened)] {
                if (!*alive) return;
                // Empties the shared project, so the confirmation can be acted on only once.
                composer_.loadProject(std::move(*shared));
                composer_.view().toast(opened);
            });
        // Runs once the question has been put, without waiting for the answer.
        if (done) done();
    };
    runAsync(
        composer_.services().async,
        [result, file] {
            try {
                readForOpening(file, *result);
            } catch (const std::exception& e) {
                result->error = e.what();
            }
        },
        [this, alive, result, fail, ask, done] {
            if (!*alive) return;
            if (result->tooLarge) {
                composer_.view().toast(tr(PROJECT_FILE_TOO_LARGE));
                if (done) done();
                return;
            }
            if (!result->error.empty()) return fail(result->error);
            if (result->midi) {
                std::string opened = tr("File MIDI berhasil dibuka");
                for (const std::string& notice : result->notices) opened += ". " + notice;
                // A MIDI project has no samples, so it skips their preparation. Notices "A" and
                // "B" make the toast end in ". A. B".
                return ask(std::move(result->project), std::move(opened));
            }
            const auto& s = composer_.services();
            SampleServices samples{&composer_.library(), s.store, s.async, s.decoder};
            // Only success leads to the question, so a file whose samples fail leaves the current
            // project in place.
            prepareSamples(samples, std::move(result->project), std::move(result->embedded),
                           [alive, fail, ask](Failure error, Project project) {
                               if (!*alive) return;
                               if (error) return fail(*error);
                               ask(std::move(project), tr("Proyek beserta sampel berhasil dibuka"));
                           });
        });
}

void MemoryStore::saveLocal(const Project&, std::function<void(bool stored)> done) {
    // Only the audio is kept; the project is the caller's to write.
    if (done) done(false);
}

void MemoryStore::readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) {
    auto it = assets_.find(id);
    // An unknown id is not an error: the caller gets no failure and null bytes, and must check for
    // both.
    done(std::nullopt, it == assets_.end() ? nullptr : it->second);
}

void MemoryStore::writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) {
    // An id that is already present has its bytes replaced.
    for (auto& [id, bytes] : assets) assets_[id] = std::move(bytes);
    done(std::nullopt);
}

Project openProjectFileHeadless(const std::string& path, SampleLibrary& library, DeviceStore& store,
                                AudioDecoder* decoder, const std::function<void(double)>& progress) {
    ProjectFileContents contents = readProjectFile(path);  // ProjectFileTooLarge is a UserError
    EmbeddedSamples embedded = embeddedSamples(contents);
    std::optional<CountingDecoder> counting;
    // Wrapped only when there is something to count. `decoder` then points into `counting`, which
    // is why that is declared out here and lasts until the samples are prepared.
    if (progress && decoder && !embedded.entries.empty()) {
        counting.emplace(*decoder, embedded.entries.size(), progress);
        decoder = &*counting;
    }
    // Set by the callback below, which refers to this local and so must run before prepareSamples
    // returns. If it is still empty afterwards, the store did not answer at once, and that is
    // reported as STORE_UNAVAILABLE.
    std::optional<std::pair<Failure, Project>> outcome;
    prepareSamples(SampleServices{&library, &store, nullptr, decoder}, std::move(contents.project),
                   std::move(embedded),
                   [&](Failure error, Project project) { outcome.emplace(std::move(error), std::move(project)); });
    if (!outcome) throw UserError(std::string(STORE_UNAVAILABLE));
    if (outcome->first) throw UserError(*outcome->first);
    // The project is part of `outcome`, not a local of its own, so without std::move it would be
    // copied.
    return std::move(outcome->second);
}

}  // namespace tembrel
