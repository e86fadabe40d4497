#pragma once
// Making the audio of a validated project's samples available: on opening a
// file (audio embedded in it) and on the restore at start-up (audio from the
// library or the device store).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/i18n/message_keys.h"
#include "composer/model/project.h"
#include "composer/ops/composer_ports.h"
#include "composer/samples/sample_library.h"

namespace tembrel {

struct SampleServices {
    SampleLibrary* library = nullptr;
    DeviceStore* store = nullptr;      // null: the store is unavailable
    AsyncRunner* async = nullptr;      // null: work runs inline
    AudioDecoder* decoder = nullptr;   // null: nothing decodes
};

// The `data` of each sample entry of a file, by the entry's id; nullopt where
// the entry has no `data` or it is not a string. owner keeps the texts alive.
struct EmbeddedSamples {
    struct Entry {
        std::string id;
        std::optional<std::string_view> data;
    };
    std::shared_ptr<const void> owner;
    std::vector<Entry> entries;
};

// Checks and decodes every sample's audio; with embedded audio each sample
// gets a fresh id and the tracks follow it. On success the audio has been
// stored (one transaction) and put into the library, and done gets the
// project; on failure (the first failing sample's message) nothing was
// stored or put anywhere. done runs on the UI thread.
//
// Without embedded audio (the restore) the audio comes from the library or
// the store, where it is already, so nothing is written: reading a stored
// project needs no room on the disk.
void prepareSamples(const SampleServices& services, Project project, std::optional<EmbeddedSamples> embedded,
                    std::function<void(Failure, Project)> done);

// The restore's preparation, which a missing sample does not fail: a
// sample whose audio is absent or of the wrong size stays in the project
// without audio (its tracks play nothing), and done hears its name in
// `missing`, in project order. Any other failure fails it as above.
void prepareStoredSamples(const SampleServices& services, Project project,
                          std::function<void(Failure, Project, std::vector<std::string> missing)> done);


// Runs work and then done through async, or both inline without one.
void runAsync(AsyncRunner* async, std::function<void()> work, std::function<void()> done);

}  // namespace tembrel
