#include "composer/files/project_files.h"

#include "composer/files/headless.h"

#include <cstdio>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "composer/format/filename.h"
#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/samples/prepare.h"
#include "base/error.h"
#include "composer/util/utf16.h"

namespace tembrel {
namespace {

using AudioMap = std::map<std::string, SharedBytes>;

// Collects each sample's bytes in order, from memory or the store; the first
// missing one fails.
struct AudioCollector : std::enable_shared_from_this<AudioCollector> {
    std::vector<SampleInfo> samples;
    const SampleLibrary* library = nullptr;
    DeviceStore* store = nullptr;
    std::size_t index = 0;
    AudioMap audio;
    std::function<void(Failure, AudioMap)> done;

    void next() {
        if (index == samples.size()) return done(std::nullopt, std::move(audio));
        const SampleInfo& s = samples[index];
        if (auto bytes = library->asset(s.id)) return accept(std::move(bytes));
        if (!store) return missing();
        auto self = shared_from_this();
        store->readAsset(s.id, [self](Failure error, SharedBytes bytes) {
            if (error || !bytes) return self->missing();
            self->accept(std::move(bytes));
        });
    }
    void accept(SharedBytes bytes) {
        audio[samples[index].id] = std::move(bytes);
        ++index;
        next();
    }
    void missing() { done(tr("Sampel hilang: {name}", {{"name", samples[index].name}}), {}); }
};

// Large pages for a large buffer before its first use: first touches of
// 85 MiB in 4 KiB pages cost more than reading the file.
void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
    constexpr std::uintptr_t LARGE = 2 * 1024 * 1024;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + LARGE - 1) & ~(LARGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(LARGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Reads the file and makes the validated project, on a worker.
struct OpenResult {
    bool tooLarge = false;
    std::string error;
    Project project;
    std::optional<EmbeddedSamples> embedded;
};

void readProjectFile(const std::string& path, OpenResult& out) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw UserError(ec.message());
    if (size > MAX_PROJECT_FILE_BYTES) {
        out.tooLarge = true;
        return;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw UserError(std::error_code(errno, std::generic_category()).message());
    // One byte beyond the limit tells a file that grew since it was measured.
    std::string text;
    text.reserve(static_cast<std::size_t>(size) + 1);
    adviseLargePages(text.data(), text.capacity());
    text.resize(static_cast<std::size_t>(size) + 1);
    const std::size_t n = std::fread(text.data(), 1, text.size(), f.get());
    if (std::ferror(f.get())) throw UserError(std::error_code(EIO, std::generic_category()).message());
    if (n > MAX_PROJECT_FILE_BYTES) {
        out.tooLarge = true;
        return;
    }
    text.resize(n);
    decodeUtf8TextInPlace(text);
    auto doc = std::make_shared<JsonDocument>(parseJson(std::move(text)));
    const JsonValue root = doc->root();
    out.project = validateProject(root);
    EmbeddedSamples embedded;
    embedded.owner = doc;
    const JsonValue samples = root.isObject() ? root["samples"] : JsonValue{};
    if (samples.isArray()) {
        for (JsonValue entry : samples) {
            if (!entry.isObject() || !entry["id"].isString()) continue;
            const JsonValue data = entry["data"];
            embedded.entries.push_back({std::string(entry["id"].string()),
                                        data.isString() ? std::optional<std::string_view>(data.string()) : std::nullopt});
        }
    }
    out.embedded = std::move(embedded);
}

}  // namespace

void portableProject(const Project& project, const SampleLibrary& library, DeviceStore* store, AsyncRunner* async,
                     std::function<void(Failure, std::shared_ptr<const std::string>)> done) {
    auto collector = std::make_shared<AudioCollector>();
    collector->samples = project.samples;
    collector->library = &library;
    collector->store = store;
    auto copy = std::make_shared<const Project>(project);
    collector->done = [copy, async, done = std::move(done)](Failure error, AudioMap audio) {
        if (error) return done(std::move(error), nullptr);
        auto text = std::make_shared<std::string>();
        auto failure = std::make_shared<Failure>();
        auto shared = std::make_shared<const AudioMap>(std::move(audio));
        runAsync(
            async,
            [copy, shared, text, failure] {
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
    collector->next();
}

ProjectFiles::~ProjectFiles() { *alive_ = false; }

void ProjectFiles::saveProjectFile(std::function<void()> done) {
    if (saving_) return;
    saving_ = true;
    auto alive = alive_;
    auto fail = [this, alive, done](const std::string& message) {
        if (!*alive) return;
        saving_ = false;
        composer_.view().toast(tr("Gagal menyimpan: {error}", {{"error", tr(message)}}));
        if (done) done();
    };
    const std::string fileName = filename(composer_.project().name) + ".tbq";
    const auto& services = composer_.services();
    portableProject(composer_.project(), composer_.library(), services.store, services.async,
                    [this, alive, fail, fileName, done](Failure error, std::shared_ptr<const std::string> text) {
                        if (!*alive) return;
                        if (error) return fail(*error);
                        FileSaver* saver = composer_.services().saver;
                        if (!saver) return fail("Penyimpanan dibatalkan.");
                        saver->downloadBlob(text, "application/octet-stream", fileName,
                                            [this, alive, fail, done](Failure error) {
                                                if (!*alive) return;
                                                if (error) return fail(*error);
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
    auto result = std::make_shared<OpenResult>();
    auto alive = alive_;
    const std::string path = file.path;
    auto fail = [this, alive, done](const std::string& message) {
        if (!*alive) return;
        composer_.view().toast(tr("Gagal membuka proyek: {error}", {{"error", tr(message)}}));
        if (done) done();
    };
    runAsync(
        composer_.services().async,
        [result, path] {
            try {
                readProjectFile(path, *result);
            } catch (const std::exception& e) {
                result->error = e.what();
            }
        },
        [this, alive, result, fail, done] {
            if (!*alive) return;
            if (result->tooLarge) {
                composer_.view().toast(tr("Proyek terlalu besar. Maksimal 85 MB."));
                if (done) done();
                return;
            }
            if (!result->error.empty()) return fail(result->error);
            const auto& s = composer_.services();
            SampleServices samples{&composer_.library(), s.store, s.async, s.decoder};
            prepareSamples(samples, std::move(result->project), std::move(result->embedded),
                           [this, alive, fail, done](Failure error, Project project) {
                               if (!*alive) return;
                               if (error) return fail(*error);
                               const std::string title = tr("Buka {name}?", {{"name", project.name}});
                               auto shared = std::make_shared<Project>(std::move(project));
                               composer_.view().confirmAction(
                                   title, tr("Proyek saat ini akan diganti. Kamu bisa mengembalikannya dengan Urungkan."),
                                   [this, alive, shared] {
                                       if (!*alive) return;
                                       composer_.loadProject(std::move(*shared));
                                       composer_.view().toast(tr("Proyek beserta sampel berhasil dibuka"));
                                   });
                               if (done) done();
                           });
        });
}

void MemoryStore::saveLocal(const Project&, std::function<void()> done) {
    if (done) done();
}

void MemoryStore::readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) {
    auto it = assets_.find(id);
    done(std::nullopt, it == assets_.end() ? nullptr : it->second);
}

void MemoryStore::writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) {
    for (auto& [id, bytes] : assets) assets_[id] = std::move(bytes);
    done(std::nullopt);
}

Project openProjectFileHeadless(const std::string& path, SampleLibrary& library, DeviceStore& store,
                                AudioDecoder* decoder) {
    OpenResult result;
    readProjectFile(path, result);
    if (result.tooLarge) throw UserError("Proyek terlalu besar. Maksimal 85 MB.");
    std::optional<std::pair<Failure, Project>> outcome;
    prepareSamples(SampleServices{&library, &store, nullptr, decoder}, std::move(result.project),
                   std::move(result.embedded),
                   [&](Failure error, Project project) { outcome.emplace(std::move(error), std::move(project)); });
    if (!outcome) throw UserError("Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.");
    if (outcome->first) throw UserError(*outcome->first);
    return std::move(outcome->second);
}

}  // namespace tembrel
