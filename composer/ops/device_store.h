#pragma once
// The composer's DeviceStore on the SQLite device store, and the restore at
// start-up with the sample library's preparation. UI thread only.

#include <functional>

#include "composer/ops/composer_ports.h"
#include "composer/store/local_store.h"

namespace tembrel {

class Composer;

// Every request goes straight to the LocalStore, which must outlive this.
class LocalDeviceStore : public DeviceStore {
public:
    explicit LocalDeviceStore(LocalStore& store) : store_(store) {}
    void saveLocal(const Project& project, std::function<void(bool stored)> done = {}) override;
    void readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) override;
    void writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) override;

private:
    LocalStore& store_;
};

// The store's status lines and toasts on the composer's view, through tr().
// The view must outlive the store.
StoreNotices viewNotices(ComposerView& view);

// Start-up step 3: the stored project, its samples prepared through the
// composer's library and decoder from memory or this store's "assets",
// becomes current without an undo step; a sample whose audio is gone stays
// silent and a toast names it. The store sets the status line (and the
// toast of a failure) right after done has run. The composer autosaves
// nothing until the end. When another program held the store, the restore
// is tried again every few seconds for a while, as long as the demo is
// unchanged. Composer and store must outlive the restore and its tries (the
// composer drops a try still waiting when it goes).
void restoreSavedProject(Composer& composer, LocalStore& store, std::function<void(const RestoreResult&)> done = {});

}  // namespace tembrel
