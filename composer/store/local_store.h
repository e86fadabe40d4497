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

class LocalStore {
public:
    // dataFolder holds the database file; it is made when missing. codec
    // is the file format's (fileFormatCodec) but for tests.
    LocalStore(std::filesystem::path dataFolder, PostToUi post, StoreNotices notices, ProjectCodec codec);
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
    void saveLocal(const Project& project, std::function<void()> done = {});
    // Autosaves started so far.
    long long saveRevision() const;

    // The restore at start-up: "state", else the legacy entry; validated,
    // samples prepared. Sets the status line ("Proyek terakhir dipulihkan",
    // or "Autosave gagal dipulihkan" with a toast of the failure) after done
    // has made the outcome known. Never writes "state".
    void restoreSavedProject(PrepareSamples prepare, std::function<void(RestoreResult)> done);

    const std::filesystem::path& file() const;

private:
    struct Shared;
    ThreadOwner thread_;
    std::shared_ptr<Shared> shared_;  // UI-thread state the callbacks reach
    ProjectCodec codec_;
    std::shared_ptr<Database> db_;  // callbacks hold it weakly
};

}  // namespace tembrel
