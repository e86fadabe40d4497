#pragma once
// Project files without a window: what the command-line tool uses to make,
// check and render project files with samples.

#include <functional>
#include <map>
#include <string>

#include "composer/model/project.h"
#include "composer/ops/composer_ports.h"
#include "composer/samples/sample_library.h"

namespace tembrel {

// A device store that lives in memory for one run and answers at once.
class MemoryStore : public DeviceStore {
public:
    void saveLocal(const Project& project, std::function<void(bool stored)> done = {}) override;
    void readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) override;
    void writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) override;
    const std::map<std::string, SharedBytes>& assets() const { return assets_; }

private:
    std::map<std::string, SharedBytes> assets_;
};

// Opens a project file as the composer does, up to its question: the size
// limit, UTF-8 text, JSON, validation, then every sample checked, decoded,
// given a fresh id and put into the library. Throws UserError with the
// message the composer would show after "Gagal membuka proyek: " (or the
// size limit's own message). Synchronous: store must answer at once.
// progress, when given, hears the share of the embedded samples decoded so
// far (the slow part), from 0 to 1.
Project openProjectFileHeadless(const std::string& path, SampleLibrary& library, DeviceStore& store,
                                AudioDecoder* decoder, const std::function<void(double)>& progress = {});

}  // namespace tembrel
