#pragma once
// Local persistence of the project in progress: the autosave into "state",
// the restore at start-up, and the store requests the sample library uses
// for "assets".
//
// Threads: every public method is called on the UI thread (the one that
// made the store; checked), and every callback and notice runs on the UI
// thread (through the PostToUi). The SQLite work runs on the Database's
// worker.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/thread_check.h"
#include "composer/i18n/message_keys.h"  // the status line's texts
#include "composer/model/project.h"
#include "composer/store/database.h"

namespace tembrel {

inline constexpr std::string_view STORAGE_KEY = "morvelle.project.v1";

// How a project record becomes stored text and back.
struct ProjectCodec {
    // The record as compact JSON (no sample audio: Project holds none).
    // Called on the store's worker thread: it must not touch UI state.
    std::function<std::string(const Project&)> write;
    // Parses JSON text and validates it into a fresh record. Throws
    // UserError with the JSON reader's error or the validation message.
    // Called on the UI thread.
    std::function<Project(std::string_view json)> read;
};

// Where the store's user-visible outcomes go. Both take a message key or an
// already translated text, to be shown through tr().
struct StoreNotices {
    std::function<void(const std::string&)> status;  // the save-status line
    std::function<void(const std::string&)> toast;
};

// Makes the audio of every sample of a validated project available (from the
// library's memory or "assets") and calls done with nothing on success or
// with the first failing sample's message. done runs on the UI thread.
using PrepareSamples =
    std::function<void(Project&, std::function<void(std::optional<std::string> error)> done)>;

struct RestoreResult {
    enum class Kind {
        Nothing,   // nothing stored: the demo stays
        Restored,  // project holds the validated record, samples prepared
        Failed,    // error holds the first failing step's message
    };
    Kind kind = Kind::Nothing;
    std::optional<Project> project;
    std::string error;
};

struct LocalStoreOptions {
    DatabaseOptions database;
    // How recovery copies are written; the system's calls when null.
    FileSteps* files = nullptr;
};

class LocalStore {
public:
    // dataFolder holds the database file and the recovery copies; it is
    // made when missing. codec is the file format's (fileFormatCodec) but
    // for tests.
    LocalStore(std::filesystem::path dataFolder, PostToUi post, StoreNotices notices, ProjectCodec codec,
               LocalStoreOptions options = {});
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    void dbRead(ObjectStore store, std::string key, std::function<void(ReadResult)> done);
    void dbWrite(ObjectStore store, KeyValues pairs, std::function<void(WriteResult)> done);
    // The same with the pairs made on the store's worker (Database::write).
    void dbWrite(ObjectStore store, std::function<KeyValues()> makePairs, std::function<void(WriteResult)> done);

    // The autosave: the project is copied now, so later edits do not reach
    // this save, then written as text and stored on the worker. Never fails to its
    // caller; only the latest autosave started sets the status line. done,
    // when given, runs once this save has ended, whatever its outcome.
    //
    // While the restore runs nothing is saved (done runs soon, nothing is
    // counted). A stored project that the restore could not use is kept as
    // a recovery copy first, in the same turn of the store's worker; while
    // that copy cannot be made the save fails and the stored project stays
    // (the person is told once).
    void saveLocal(const Project& project, std::function<void()> done = {});
    // The same; done hears whether this save stored the project.
    void saveLocal(const Project& project, std::function<void(bool stored)> done);
    // Autosaves started so far.
    long long saveRevision() const;
    bool restoring() const;

    // The restore at start-up: "state", else the legacy entry; validated,
    // samples prepared. Sets the status line ("Proyek terakhir dipulihkan",
    // or "Autosave gagal dipulihkan" with a toast of the failure) after done
    // has made the outcome known. Never writes "state". A stored project
    // that fails is copied (recovery.h) before done runs, and the toast says
    // where; when the store was held by another program (error
    // STORE_IN_USE) it is copied by the first autosave that can read it.
    void restoreSavedProject(PrepareSamples prepare, std::function<void(RestoreResult)> done);
    // After a restore that found the store held by another program: the
    // same again, without holding autosaves back. accept, asked once the
    // project is read and prepared, says whether it may still become
    // current; when it declines, the result is Nothing and the stored
    // project stays to be kept by the next autosave. Only a failure other
    // than STORE_IN_USE is told (status line and toast).
    void retryRestore(PrepareSamples prepare, std::function<bool()> accept, std::function<void(RestoreResult)> done);

    const std::filesystem::path& file() const;

private:
    struct Shared;
    struct Keeper;
    struct Flow;
    void startRestore(PrepareSamples prepare, std::function<bool()> accept, bool retry,
                      std::function<void(RestoreResult)> done);

    ThreadOwner thread_;
    std::shared_ptr<Shared> shared_;  // UI-thread state the callbacks reach
    std::shared_ptr<Keeper> keeper_;  // worker-thread state
    ProjectCodec codec_;
    PostToUi post_;
    std::shared_ptr<Database> db_;  // callbacks hold it weakly
};

}  // namespace tembrel
