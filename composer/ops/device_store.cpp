#include "composer/ops/device_store.h"

#include <memory>
#include <utility>

#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/ops/composer.h"
#include "composer/samples/prepare.h"

namespace tembrel {

void LocalDeviceStore::saveLocal(const Project& project, std::function<void(bool stored)> done) {
    store_.saveLocal(project, std::move(done));
}

void LocalDeviceStore::readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) {
    store_.dbRead(ObjectStore::Assets, id, [done = std::move(done)](ReadResult r) {
        if (r.error) return done(std::move(r.error), nullptr);
        if (!r.value) return done(std::nullopt, nullptr);
        done(std::nullopt, std::make_shared<const Bytes>(std::move(*r.value)));
    });
}

void LocalDeviceStore::writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) {
    // Storing an id without its audio would leave "assets" answering empty
    // bytes for it for good: refuse the whole write instead.
    for (const auto& entry : assets)
        if (!entry.second) return done("missing audio for " + entry.first);
    // Up to 60 MiB of audio: copied into the write on the store's worker,
    // not here on the UI thread.
    auto makePairs = [assets = std::move(assets)] {
        KeyValues pairs;
        pairs.reserve(assets.size());
        for (const auto& [id, bytes] : assets) pairs.emplace_back(id, *bytes);
        return pairs;
    };
    store_.dbWrite(ObjectStore::Assets, std::move(makePairs),
                   [done = std::move(done)](WriteResult r) { done(std::move(r.error)); });
}

StoreNotices viewNotices(ComposerView& view) {
    return {[&view](const std::string& key) { view.setSaveStatus(tr(key)); },
            [&view](const std::string& message) { view.toast(tr(message)); }};
}

namespace {

// While another program holds the store at start-up, the restore is tried
// again this often, as long as nothing has changed in the demo meanwhile.
constexpr double RESTORE_RETRY_MS = 3000;
constexpr int RESTORE_RETRIES = 20;

// The preparation of the stored project's samples through the composer's
// library and decoder, from memory or this store's "assets". missing hears
// the names of the samples whose audio is gone.
PrepareSamples storedSamples(Composer& composer, LocalStore& store, std::shared_ptr<std::vector<std::string>> missing) {
    // The audio comes from the store whose project is restored, whatever
    // store the composer autosaves to.
    auto assets = std::make_shared<LocalDeviceStore>(store);
    const auto& s = composer.services();
    const SampleServices services{&composer.library(), assets.get(), s.async, s.decoder};
    return [services, assets, missing](Project& project, std::function<void(std::optional<std::string>)> finished) {
        // The ids stay, but the prepared record is the one to keep; project
        // stays alive in the store's restore.
        prepareStoredSamples(services, std::move(project),
                             [&project, missing, finished = std::move(finished)](
                                 Failure error, Project prepared, std::vector<std::string> gone) {
                                 if (!error) {
                                     project = std::move(prepared);
                                     *missing = std::move(gone);
                                 }
                                 finished(std::move(error));
                             });
    };
}

// The samples that came without audio, named as opening a file names one.
void tellMissing(Composer& composer, const std::vector<std::string>& missing) {
    if (missing.empty()) return;
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    composer.services().view->toast(tr("Sampel hilang: {name}. Buka proyek .tbq yang menyertakan audionya.", {{"name", names}}));
}

void retryRestore(Composer& composer, LocalStore& store, int left) {
    composer.retryRestoreLater(RESTORE_RETRY_MS, [&composer, &store, left] {
        // Once the person has changed something, the stored project is kept
        // as a recovery copy by the next autosave instead.
        if (!composer.pristine()) return;
        auto missing = std::make_shared<std::vector<std::string>>();
        store.retryRestore(
            storedSamples(composer, store, missing), [&composer] { return composer.pristine(); },
            [&composer, &store, left, missing](RestoreResult result) {
                if (result.kind == RestoreResult::Kind::Restored && result.project) {
                    composer.stopPlayback();
                    composer.adoptProject(std::move(*result.project));
                    composer.services().view->render(View::All);
                    composer.updateHistory();
                    tellMissing(composer, *missing);
                } else if (result.kind == RestoreResult::Kind::Failed && result.error == STORE_IN_USE && left > 1) {
                    retryRestore(composer, store, left - 1);
                }
            });
    });
}

}  // namespace

void restoreSavedProject(Composer& composer, LocalStore& store, std::function<void(const RestoreResult&)> done) {
    auto missing = std::make_shared<std::vector<std::string>>();
    composer.setRestoring(true);
    store.restoreSavedProject(storedSamples(composer, store, missing), [&composer, &store, missing,
                                                                        done = std::move(done)](RestoreResult result) {
        composer.setRestoring(false);
        if (result.kind == RestoreResult::Kind::Restored && result.project) {
            composer.adoptProject(std::move(*result.project));
            result.project.reset();
            tellMissing(composer, *missing);
        }
        if (result.kind == RestoreResult::Kind::Failed && result.error == STORE_IN_USE)
            retryRestore(composer, store, RESTORE_RETRIES);
        if (done) done(result);
    });
}

}  // namespace tembrel
