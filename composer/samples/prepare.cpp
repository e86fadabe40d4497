/*
 * Walks a project's samples in order: gets the encoded bytes, decodes them on a worker, checks
 * size and duration, and stages the result. next picks the source and hands over to check, whose
 * completion calls next again; after the last sample, store writes embedded audio to the device
 * store, then finish fills the library and reports success. A failure ends the chain before the
 * library is touched, so a half-prepared project leaves nothing in it.
 */
#include "composer/samples/prepare.h"

#include <cmath>
#include <utility>

#include "composer/format/base64.h"
#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/model/helpers.h"
#include "base/error.h"

namespace tembrel {

// Without a runner both calls happen before this returns, so callers must be ready for done to run
// inside their own call. An exception from work would then skip done, which is why check turns its
// failures into text.
void runAsync(AsyncRunner* async, std::function<void()> work, std::function<void()> done) {
    if (async) {
        async->run(std::move(work), std::move(done));
    } else {
        work();
        done();
    }
}

namespace {

struct Staged {
    std::string id;
    SharedBytes bytes;
    SharedBuffer buffer;
};

// A sample's audio is not there, or not all of it.
struct MissingAudio : UserError {
    using UserError::UserError;
};

// One preparation, alive until done has run. Steps chain through the store
// and the worker; each step runs on the UI thread.
struct Preparation : std::enable_shared_from_this<Preparation> {
    SampleServices services;
    Project project;
    std::optional<EmbeddedSamples> embedded;
    bool keepMissing = false;  // the restore's: a missing sample is listed, not fatal
    std::function<void(Failure, Project, std::vector<std::string>)> done;
    std::size_t index = 0;
    std::int64_t decodedTotal = 0;
    std::vector<Staged> staged;
    std::vector<std::string> missing;

    void fail(std::string message) { done(std::move(message), Project{}, {}); }

    void next() {
        if (index == project.samples.size()) return store();
        const SampleInfo& sample = project.samples[index];
        if (embedded) {
            // The search has no break, so the last entry with a repeated id wins. data stays empty
            // both when no entry matches and when the entry has no text. The view points into text
            // that embedded's owner keeps alive, and the completion callback holds this object
            // until the worker is finished.
            std::optional<std::string_view> data;
            for (const auto& e : embedded->entries)
                if (e.id == sample.id) data = e.data;
            return check(nullptr, data);
        }
        if (auto bytes = services.library->asset(sample.id)) return check(std::move(bytes), std::nullopt);
        if (!services.store) return fail(std::string(STORE_UNAVAILABLE));
        auto self = shared_from_this();
        // A read error fails the preparation even when keepMissing is set. Null bytes without an
        // error go on to check, which treats them as a missing sample.
        services.store->readAsset(sample.id, [self](Failure error, SharedBytes bytes) {
            if (error) return self->fail(std::move(*error));
            self->check(std::move(bytes), std::nullopt);
        });
    }

    // Decodes the base64 (when embedded), checks and decodes the audio on a
    // worker, then stages the sample.
    void check(SharedBytes bytes, std::optional<std::string_view> data) {
        struct Result {
            SharedBytes bytes;
            SharedBuffer buffer;
            std::string error;
            bool missing = false;
        };
        // Shared by the two callbacks: the worker fills it, then the UI thread reads it. An empty
        // error means success.
        auto result = std::make_shared<Result>();
        result->bytes = std::move(bytes);
        // A copy, so the worker never reads the project, and the old id is still at hand after the
        // project's sample has been given a new one.
        const SampleInfo sample = project.samples[index];
        const bool fromFile = embedded.has_value();
        AudioDecoder* decoder = services.decoder;
        auto self = shared_from_this();
        runAsync(
            services.async,
            [result, sample, fromFile, data, decoder] {
                try {
                    if (fromFile) {
                        if (!data) throw UserError("Data audio dalam proyek tidak valid.");
                        result->bytes = std::make_shared<const Bytes>(base64ToBytes(*data));
                    }
                    // Absent audio and audio of the wrong length count as the same thing: with
                    // 48000 bytes recorded, 47999 found is missing. This comes before the decoder
                    // test, so the restore can list missing samples even with no decoder.
                    if (!result->bytes || static_cast<long long>(result->bytes->size()) != sample.bytes)
                        throw MissingAudio(tr("Sampel hilang: {name}. Buka proyek .tbq yang menyertakan audionya.",
                                              {{"name", sample.name}}));
                    if (!decoder) throw UserError(std::string(AUDIO_CORRUPT));
                    result->buffer = decodeSample(*result->bytes, *decoder);
                } catch (const DecodedTooLarge&) {
                    result->buffer = nullptr;
                    result->error = "Audio terlalu besar setelah didekode. Gunakan sampel lebih pendek.";
                } catch (const MissingAudio& e) {
                    result->error = e.what();
                    result->missing = true;
                } catch (const std::exception& e) {
                    result->error = e.what();
                }
            },
            [self, result, sample] {
                if (result->missing && self->keepMissing) {
                    self->missing.push_back(sample.name);
                    ++self->index;
                    return self->next();
                }
                if (!result->error.empty()) return self->fail(std::move(result->error));
                // The limit covers the whole project, so sizes add up across samples. A 30 s
                // stereo sample takes 1323000 × 2 × 4 = 10584000 bytes; nine fit in 96 MiB and a
                // tenth fails.
                self->decodedTotal += decodedBytes(*result->buffer);
                if (self->decodedTotal > SAMPLE_LIMITS.decoded)
                    return self->fail("Audio terlalu besar setelah didekode. Gunakan sampel lebih pendek.");
                // Allows a small difference between the recorded and the decoded length: 2.00 s
                // against 2.08 s passes, against 2.15 s fails.
                if (std::abs(result->buffer->duration() - sample.duration) > 0.1)
                    return self->fail(tr("Durasi sampel tidak cocok: {name}", {{"name", sample.name}}));
                std::string id = sample.id;
                if (self->embedded) {
                    // A file may reuse ids from an older edit: fresh ids keep its
                    // audio apart from audio already stored under those ids.
                    id = "sample_" + uid();
                    // A track names its sample by holding the id in type, so tracks and sample
                    // must change together or the track would lose its sound.
                    for (auto& t : self->project.tracks)
                        if (t.type == sample.id) t.type = id;
                    self->project.samples[self->index].id = id;
                }
                self->staged.push_back({id, std::move(result->bytes), std::move(result->buffer)});
                ++self->index;
                self->next();
            });
    }

    void store() {
        // Audio read from the library or the store is stored already.
        if (staged.empty() || !embedded) return finish();
        if (!services.store) return fail(std::string(STORE_UNAVAILABLE));
        std::vector<std::pair<std::string, SharedBytes>> assets;
        assets.reserve(staged.size());
        // Copies shared pointers, not audio; staged keeps its own references for finish.
        for (const auto& s : staged) assets.emplace_back(s.id, s.bytes);
        auto self = shared_from_this();
        services.store->writeAssets(std::move(assets), [self](Failure error) {
            if (error) return self->fail(std::move(*error));
            self->finish();
        });
    }

    void finish() {
        // Runs after the store has accepted embedded audio, and before done, so whoever receives
        // the project can already find its samples in the library.
        for (auto& s : staged) services.library->put(s.id, std::move(s.bytes), std::move(s.buffer));
        done(std::nullopt, std::move(project), std::move(missing));
    }
};

}  // namespace

void prepareSamples(const SampleServices& services, Project project, std::optional<EmbeddedSamples> embedded,
                    std::function<void(Failure, Project)> done) {
    auto job = std::make_shared<Preparation>();
    job->services = services;
    job->project = std::move(project);
    job->embedded = std::move(embedded);
    // The list of missing names is dropped because it is empty here: keepMissing stays false, so a
    // missing sample fails the preparation instead.
    job->done = [done = std::move(done)](Failure error, Project project, std::vector<std::string>) {
        done(std::move(error), std::move(project));
    };
    // The callbacks hold the job through shared_from_this, so it outlives this call while a read,
    // decode or write is pending.
    job->next();
}

void prepareStoredSamples(const SampleServices& services, Project project,
                          std::function<void(Failure, Project, std::vector<std::string> missing)> done) {
    auto job = std::make_shared<Preparation>();
    job->services = services;
    job->project = std::move(project);
    job->keepMissing = true;
    job->done = std::move(done);
    job->next();
}

}  // namespace tembrel
