#pragma once
// A stored project that the restore could not use is kept before any
// autosave may write over it: a copy in the data folder's "recovered"
// folder, told to the person once.
//
// Threads: keepStoredRecord runs on the store's worker, inside one of its
// turns, so no write to the store can come between its reads and the copy.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "composer/store/database.h"

namespace tembrel {

inline constexpr std::string_view RECOVERY_FOLDER = "recovered";
// Copies beyond this many, oldest first, are removed after a new one.
inline constexpr int RECOVERY_COPIES_KEPT = 5;

struct KeptRecord {
    enum class Kind {
        Nothing,  // the store holds no project: nothing to keep
        Copied,   // path holds the copy
        Failed,   // the copy could not be written; error says why (the system's text)
        Later,    // the store cannot be read now (held by another program, or
                  // unavailable); error holds its message
    };
    Kind kind = Kind::Nothing;
    std::filesystem::path path;
    std::string error;
};

// Copies the stored project ("state", else the legacy entry) into
// dataFolder/recovered, named after the time (local, to the second) and
// the project (a name taken already moves the time on by a second, so the
// names sort as the copies were made):
// - a record that parses as JSON: "<time>-<name>.tbq", the record as stored
//   with each sample's audio from "assets" as its `data`: a project file;
// - one that does not: "<time>-autosave.json", its bytes as stored;
// - one the store cannot read (a damaged file): "<time>-device-store.sqlite",
//   the database file byte for byte, assets and all.
// Every file is written through AtomicFile with steps. The assets are
// never removed from the store, so a copy of a record alone loses none. A
// copy already kept with the same bytes is not made again: its path is the
// answer (a damaged file that no autosave can write over fails at every
// start).
KeptRecord keepStoredRecord(StoreAccess& store, const std::filesystem::path& dataFolder, FileSteps& steps,
                            std::chrono::system_clock::time_point now);

}  // namespace tembrel
