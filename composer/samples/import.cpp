/*
 * Imports chosen audio files into the project as samples. next() handles one file at a time: a
 * worker reads, checks and decodes it, then the UI-thread callback adds it to the shared Job or
 * notes its error and calls next() again. finish() writes the accepted audio to the device store
 * before the project refers to it, and adds all samples in one edit. The project generation taken
 * at the start keeps samples out of another project, and alive_ stops callbacks once the importer
 * is gone.
 */
#include "composer/samples/import.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/model/helpers.h"
#include "composer/ops/composer.h"
#include "composer/samples/prepare.h"
#include "base/error.h"
#include "composer/util/utf16.h"

namespace tembrel {
namespace {

// Reads at most limit + 1 bytes, so a file that grew after it was measured
// is still caught by the size check and never read whole.
SharedBytes readBounded(const std::string& path, std::int64_t limit) {
    // fclose runs on every exit, throws included; the null handle of a failed fopen is not closed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw UserError(std::error_code(errno, std::generic_category()).message());
    auto bytes = std::make_shared<Bytes>();
    std::uint8_t chunk[1 << 16];
    while (static_cast<std::int64_t>(bytes->size()) <= limit) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        bytes->insert(bytes->end(), chunk, chunk + n);
        // A short read is either the end or an error, and only ferror tells which; a failed read
        // must not pass as a shorter file.
        if (n < sizeof chunk) {
            if (std::ferror(f.get())) throw UserError(std::error_code(EIO, std::generic_category()).message());
            break;
        }
    }
    return bytes;
}

}  // namespace

// "take.1.wav" becomes "take.1"; ".wav" loses everything and falls back to the translated default;
// a name ending in a dot keeps it. The extension goes before the cut, so it uses up none of the 40
// UTF-16 units.
std::string sampleNameFromFile(const std::string& fileName) {
    std::string name = fileName;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size()) name.erase(dot);
    name = cutUtf16(name, 40, SplitPair::Drop);
    return name.empty() ? tr("Sampel") : name;
}

// State of one import, handed from step to step by shared_ptr. The totals start with the target's
// samples and grow with each accepted file, so the limits apply to the project as a whole.
struct SampleImporter::Job {
    std::uint64_t target = 0;  // the project record's generation at the start
    ImportOptions options;
    std::vector<ChosenFile> files;
    std::size_t index = 0;
    int count = 0;  // the target's samples
    std::int64_t encodedTotal = 0, decodedTotal = 0;
    struct Accepted {
        SampleInfo info;
        SharedBytes bytes;
        SharedBuffer buffer;
    };
    std::vector<Accepted> accepted;
    std::vector<std::string> errors;
};

// Callbacks hold their own copy of the flag's pointer, so they can still read it after this object
// is gone.
SampleImporter::~SampleImporter() { *alive_ = false; }

void SampleImporter::importAudioFiles(std::vector<ChosenFile> files, ImportOptions options) {
    // One import at a time; a request made while one runs is dropped.
    if (busy_) return;
    busy_ = true;
    composer_.view().setImportRunning(true);
    auto job = std::make_shared<Job>();
    const Project& target = composer_.project();
    job->target = composer_.projectGeneration();
    job->options = options;
    job->files = std::move(files);
    job->count = static_cast<int>(target.samples.size());
    for (const auto& s : target.samples) {
        job->encodedTotal += s.bytes;
        // A sample without a buffer in the library adds nothing to the decoded total.
        if (auto buffer = composer_.library().buffer(s.id)) job->decodedTotal += decodedBytes(*buffer);
    }
    next(std::move(job));
}

void SampleImporter::next(std::shared_ptr<Job> job) {
    if (job->index == job->files.size()) return finish(std::move(job));
    const ChosenFile file = job->files[job->index];
    composer_.view().setSampleStatus(tr("Membaca {name}…", {{"name", file.name}}));

    struct Result {
        SharedBytes bytes;
        SharedBuffer buffer;
        std::string error;
    };
    auto result = std::make_shared<Result>();
    // Accepted files count too: with 30 samples in the project and two accepted, the third file
    // sees 32 and is refused.
    const int count = job->count + static_cast<int>(job->accepted.size());
    // Copied here because the worker must not read the job or the composer.
    const std::int64_t encodedTotal = job->encodedTotal, decodedTotal = job->decodedTotal;
    AudioDecoder* decoder = composer_.services().decoder;
    auto alive = alive_;
    runAsync(
        composer_.services().async,
        [result, file, count, encodedTotal, decodedTotal, decoder] {
            try {
                if (count >= SAMPLE_LIMITS.count) throw UserError("Maksimal 32 sampel per proyek.");
                std::error_code ec;
                const auto size = std::filesystem::file_size(file.path, ec);
                if (ec) throw UserError(ec.message());
                auto sizeOk = [](std::int64_t n) { return n >= 1 && n <= SAMPLE_LIMITS.file; };
                if (!sizeOk(static_cast<std::int64_t>(size))) throw UserError("Ukuran file harus 1 byte–20 MB.");
                // A file within its own limit can still break the total: 50 MB present plus 15 MB
                // exceeds 60.
                if (encodedTotal + static_cast<std::int64_t>(size) > SAMPLE_LIMITS.total)
                    throw UserError("Total sampel maksimal 60 MB.");
                result->bytes = readBounded(file.path, SAMPLE_LIMITS.file);
                // Checked again on the bytes actually read, as the file may have changed since it
                // was measured.
                const auto n = static_cast<std::int64_t>(result->bytes->size());
                if (!sizeOk(n)) throw UserError("Ukuran file harus 1 byte–20 MB.");
                if (encodedTotal + n > SAMPLE_LIMITS.total) throw UserError("Total sampel maksimal 60 MB.");
                if (!decoder) throw UserError(std::string(AUDIO_CORRUPT));
                result->buffer = decodeSample(*result->bytes, *decoder);
                if (decodedTotal + decodedBytes(*result->buffer) > SAMPLE_LIMITS.decoded)
                    throw DecodedTooLarge("decoded total");
            } catch (const DecodedTooLarge&) {
                result->error = "Memori audio penuh. Gunakan sampel lebih pendek.";
            } catch (const std::exception& e) {
                result->error = e.what();
            }
        },
        [this, alive, job, result, file] {
            if (!*alive) return;
            // A refused file only adds an error line; the files after it are still tried. Its
            // message is translated here, on the UI thread.
            if (!result->error.empty()) {
                job->errors.push_back(file.name + ": " + tr(result->error));
            } else {
                SampleInfo info;
                info.id = "sample_" + uid();
                info.name = sampleNameFromFile(file.name);
                info.fileName = cutUtf16(file.name, 120, SplitPair::Drop);
                info.mime = file.mime.empty() ? "application/octet-stream" : cutUtf16(file.mime, 80, SplitPair::Drop);
                info.bytes = static_cast<long long>(result->bytes->size());
                info.duration = result->buffer->duration();
                info.drum = job->options.drum;
                info.pitch = job->options.rootPitch;
                job->encodedTotal += info.bytes;
                job->decodedTotal += decodedBytes(*result->buffer);
                job->accepted.push_back({std::move(info), std::move(result->bytes), std::move(result->buffer)});
            }
            ++job->index;
            next(job);
        });
}

void SampleImporter::finish(std::shared_ptr<Job> job) {
    auto changedMeanwhile = [this, job] { return composer_.projectGeneration() != job->target; };
    // Checked before writing, so no audio is stored for a project that has been replaced.
    if (changedMeanwhile()) {
        composer_.view().setSampleStatus(tr("Proyek berubah. Silakan impor kembali."));
        return end();
    }
    if (job->accepted.empty()) {
        report(*job);
        return end();
    }
    DeviceStore* store = composer_.services().store;
    if (!store) {
        composer_.view().setSampleStatus(tr(STORE_UNAVAILABLE));
        return end();
    }
    std::vector<std::pair<std::string, SharedBytes>> assets;
    // Shares the bytes rather than moving them, as the library needs them once the write succeeds.
    for (const auto& a : job->accepted) assets.emplace_back(a.info.id, a.bytes);
    auto alive = alive_;
    store->writeAssets(std::move(assets), [this, alive, job, changedMeanwhile](Failure error) {
        if (!*alive) return;
        if (error) {
            composer_.view().setSampleStatus(tr(*error));
            return end();
        }
        // The write is asynchronous: the project may have been replaced while
        // it ran, and the samples must not join another project.
        if (changedMeanwhile()) {
            composer_.view().setSampleStatus(tr("Proyek berubah. Silakan impor kembali."));
            return end();
        }
        // One remember() ahead of the loop makes the whole import a single undo step.
        composer_.remember();
        for (auto& a : job->accepted) {
            composer_.library_.put(a.info.id, a.bytes, a.buffer);
            composer_.project_.samples.push_back(a.info);
        }
        composer_.changed();
        // busy_ stays set until the save calls back, so no new import starts in between.
        composer_.saveLocal([this, alive, job] {
            if (!*alive) return;
            report(*job);
            end();
        });
    });
}

void SampleImporter::report(const Job& job) {
    const auto accepted = static_cast<int>(job.accepted.size());
    std::string lines = accepted > 0
                            ? tr("{count} sampel ditambahkan. Klik + di Sampel saya untuk membuat track.", {{"count", accepted}})
                            : tr("Tidak ada sampel ditambahkan.");
    for (const auto& e : job.errors) lines += "\n" + e;
    composer_.view().setSampleStatus(lines);
    // After any error the dialog is not closed from here, since its status lines say which files
    // failed.
    if (accepted > 0 && job.errors.empty()) {
        composer_.view().showImportedSamples();
        composer_.view().render(View::Library);
        composer_.view().toast(tr("{count} sampel siap. Klik + untuk menambah track.", {{"count", accepted}}));
    }
}

// Each path through finish() must end here, or busy_ would block later imports.
void SampleImporter::end() {
    busy_ = false;
    composer_.view().setImportRunning(false);
}

}  // namespace tembrel
