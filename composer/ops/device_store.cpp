#include "composer/ops/device_store.h"

#include <memory>
#include <utility>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/samples/prepare.h"

namespace tembrel {

void LocalDeviceStore::saveLocal(const Project& project, std::function<void()> done) {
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

void restoreSavedProject(Composer& composer, LocalStore& store, std::function<void(const RestoreResult&)> done) {
    // The audio comes from the store whose project is restored, whatever
    // store the composer autosaves to.
    auto assets = std::make_shared<LocalDeviceStore>(store);
    const auto& s = composer.services();
    const SampleServices services{&composer.library(), assets.get(), s.async, s.decoder};
    PrepareSamples prepare = [services, assets](Project& project,
                                                std::function<void(std::optional<std::string>)> finished) {
        // Without embedded audio the ids stay, but the prepared record is
        // the one to keep; project stays alive in the store's restore.
        prepareSamples(services, std::move(project), std::nullopt,
                       [&project, finished = std::move(finished)](Failure error, Project prepared) {
                           if (!error) project = std::move(prepared);
                           finished(std::move(error));
                       });
    };
    store.restoreSavedProject(std::move(prepare), [&composer, done = std::move(done)](RestoreResult result) {
        if (result.kind == RestoreResult::Kind::Restored && result.project) {
            composer.adoptProject(std::move(*result.project));
            result.project.reset();
        }
        if (done) done(result);
    });
}

}  // namespace tembrel
