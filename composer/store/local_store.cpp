#include "composer/store/local_store.h"

#include <stdexcept>
#include <utility>

#include "composer/i18n/i18n.h"
#include "composer/store/recovery.h"

namespace tembrel {

struct LocalStore::Shared {
    StoreNotices notices;
    long long saveRevision = 0;
    // From the start of the restore at start-up until its end.
    bool restoring = false;
    // The person heard that autosaves wait for a recovery copy, or that
    // another program holds the store; told again after a save succeeds.
    bool pauseTold = false;
    bool inUseTold = false;

    void status(std::string_view key) const {
        if (notices.status) notices.status(std::string(key));
    }
    void toast(const std::string& message) const {
        if (notices.toast) notices.toast(message);
    }
    // What a copy made before an autosave (or by a restore that failed
    // with `failure`) tells the person: once where it is, once why it
    // could not be made.
    void tellKept(const KeptRecord& kept, const std::string& failure = {}) {
        std::string text = failure.empty() ? std::string() : tr(failure);
        auto add = [&text](const std::string& more) { text += (text.empty() ? "" : " ") + more; };
        if (kept.kind == KeptRecord::Kind::Copied) {
            add(tr(RECOVERY_KEPT, {{"path", kept.path.string()}}));
            pauseTold = false;
        } else if (kept.kind == KeptRecord::Kind::Failed && !pauseTold) {
            add(tr(RECOVERY_FAILED, {{"error", tr(kept.error)}}));
            pauseTold = true;
        }
        if (!text.empty()) toast(text);
    }
};

// Worker-thread state: whether "state" holds a project that no autosave
// may replace before it is kept. Set from the start of the restore, so a
// write made by any road meets it.
struct LocalStore::Keeper {
    std::filesystem::path folder;
    FileSteps* files = nullptr;
    bool needed = false;

    // Worker thread.
    KeptRecord keep(StoreAccess& store) {
        if (!needed) return {};
        KeptRecord kept = keepStoredRecord(store, folder, files ? *files : nativeFileSteps(),
                                           std::chrono::system_clock::now());
        if (kept.kind == KeptRecord::Kind::Copied || kept.kind == KeptRecord::Kind::Nothing) needed = false;
        return kept;
    }
};

LocalStore::LocalStore(std::filesystem::path dataFolder, PostToUi post, StoreNotices notices, ProjectCodec codec,
                       LocalStoreOptions options)
    : shared_(std::make_shared<Shared>()), keeper_(std::make_shared<Keeper>()), codec_(std::move(codec)), post_(post) {
    if (!codec_.write || !codec_.read) throw std::invalid_argument("LocalStore needs a project codec");
    shared_->notices = std::move(notices);
    keeper_->folder = dataFolder;
    keeper_->files = options.files;
    db_ = std::make_shared<Database>(std::move(dataFolder), std::move(post), options.database);
}

// The Database finishes its queued writes first; callbacks still posted to
// the UI thread afterwards find Shared alive through their own reference.
LocalStore::~LocalStore() = default;

const std::filesystem::path& LocalStore::file() const {
    thread_.check("LocalStore::file");
    return db_->file();
}

long long LocalStore::saveRevision() const {
    thread_.check("LocalStore::saveRevision");
    return shared_->saveRevision;
}

bool LocalStore::restoring() const {
    thread_.check("LocalStore::restoring");
    return shared_->restoring;
}

void LocalStore::dbRead(ObjectStore store, std::string key, std::function<void(ReadResult)> done) {
    thread_.check("LocalStore::dbRead");
    db_->read(store, std::move(key), std::move(done));
}

void LocalStore::dbWrite(ObjectStore store, KeyValues pairs, std::function<void(WriteResult)> done) {
    thread_.check("LocalStore::dbWrite");
    db_->write(store, std::move(pairs), std::move(done));
}

void LocalStore::dbWrite(ObjectStore store, std::function<KeyValues()> makePairs,
                         std::function<void(WriteResult)> done) {
    thread_.check("LocalStore::dbWrite");
    db_->write(store, std::move(makePairs), std::move(done));
}

void LocalStore::saveLocal(const Project& project, std::function<void()> done) {
    saveLocal(project, [done = std::move(done)](bool) {
        if (done) done();
    });
}

void LocalStore::saveLocal(const Project& project, std::function<void(bool stored)> done) {
    thread_.check("LocalStore::saveLocal");
    if (shared_->restoring) {
        // The current project is not yet the one the person had: saving it
        // would put the demo over the stored project.
        if (done) post_([done = std::move(done)] { done(false); });
        return;
    }
    const long long revision = ++shared_->saveRevision;
    auto kept = std::make_shared<KeptRecord>();  // this save's copy, made first when needed
    auto finish = [shared = shared_, revision, kept, done = std::move(done)](const WriteResult& result) {
        if (revision == shared->saveRevision) shared->status(result.error ? STATUS_SAVE_FAILED : STATUS_SAVED);
        shared->tellKept(*kept);
        // Later autosaves try again; the person hears once why these fail.
        if (!result.error) shared->inUseTold = false;
        if (result.error == STORE_IN_USE && !std::exchange(shared->inUseTold, true)) shared->toast(*result.error);
        if (done) done(!result.error);
    };

    // The copy is this save's snapshot: edits made after this call do not
    // reach it. Writing it as text (several times the copy's cost at the
    // model's limits) happens on the worker, where the copy is also freed.
    auto snapshot = std::make_shared<const Project>(project);
    auto makePairs = [snapshot = std::move(snapshot), write = codec_.write, keeper = keeper_,
                      kept](StoreAccess& store) {
        *kept = keeper->keep(store);
        if (kept->kind == KeptRecord::Kind::Failed || kept->kind == KeptRecord::Kind::Later)
            throw std::runtime_error(kept->error);
        const std::string json = write(*snapshot);
        KeyValues pairs;
        pairs.emplace_back(std::string(STORAGE_KEY), Bytes(json.begin(), json.end()));
        return pairs;
    };
    // A failure to write the text (out of memory) fails the save like a
    // refused write; the project in memory is untouched either way.
    db_->write(ObjectStore::State, std::move(makePairs),
               [finish = std::move(finish)](const WriteResult& result) { finish(result); });
}

// One restore: read, validate, prepare, then the stored project either
// current, or kept, before the outcome is told.
struct LocalStore::Flow : std::enable_shared_from_this<Flow> {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Keeper> keeper;
    std::weak_ptr<Database> db;
    ProjectCodec codec;
    PrepareSamples prepare;
    std::function<bool()> accept;  // retries only
    bool retry = false;
    std::function<void(RestoreResult)> done;

    // Tells the outcome: done first, then the status line and toast.
    void report(RestoreResult result, const KeptRecord& kept = {}) {
        shared->restoring = false;
        const RestoreResult::Kind kind = result.kind;
        const std::string error = result.error;
        done(std::move(result));
        if (kind == RestoreResult::Kind::Restored) shared->status(STATUS_RESTORED);
        if (kind != RestoreResult::Kind::Failed) return;
        // A retry that still finds the store held says nothing new.
        if (retry && error == STORE_IN_USE) return;
        shared->status(STATUS_RESTORE_FAILED);
        shared->tellKept(kept, error);
    }

    // The stored project may be replaced from now on: after this turn of
    // the worker, no write finds it still to keep.
    void release(RestoreResult result) {
        auto database = db.lock();
        if (!database) return fail(std::string(DATABASE_UNAVAILABLE));
        auto self = shared_from_this();
        auto moved = std::make_shared<RestoreResult>(std::move(result));
        database->task([k = keeper](StoreAccess&) { k->needed = false; }, [self, moved] { self->report(std::move(*moved)); });
    }

    void fail(const std::string& message) {
        RestoreResult result;
        result.kind = RestoreResult::Kind::Failed;
        result.error = message;
        auto database = db.lock();
        // Held by another program, or gone: nothing can be read to copy now;
        // the record stays marked for the first autosave that can.
        if (!database || message == STORE_IN_USE) return report(std::move(result));
        auto kept = std::make_shared<KeptRecord>();
        auto self = shared_from_this();
        database->task([k = keeper, kept](StoreAccess& store) { *kept = k->keep(store); },
                       [self, kept, result = std::move(result)]() mutable { self->report(std::move(result), *kept); });
    }

    void validate(std::string_view json) {
        auto project = std::make_shared<Project>();
        try {
            *project = codec.read(json);
        } catch (const std::exception& e) {
            fail(e.what());
            return;
        }
        auto self = shared_from_this();
        prepare(*project, [self, project](std::optional<std::string> error) {
            if (error) return self->fail(*error);
            RestoreResult result;
            if (self->retry && !self->accept()) return self->report(result);  // Nothing: it stays to keep
            result.kind = RestoreResult::Kind::Restored;
            result.project = std::move(*project);
            self->release(std::move(result));
        });
    }

    void start() {
        auto database = db.lock();
        // The legacy entry is read only when "state" holds nothing, and never
        // when the database cannot be opened (the read of "state" fails first).
        auto self = shared_from_this();
        database->read(ObjectStore::State, std::string(STORAGE_KEY), [self](ReadResult stored) {
            // Closed during start-up: start-up still hears the end, and the
            // samples are not prepared from a store that is gone.
            const auto database = self->db.lock();
            if (!database) return self->fail(std::string(DATABASE_UNAVAILABLE));
            if (stored.error) return self->fail(*stored.error);
            if (stored.value) {
                const Bytes& bytes = *stored.value;
                return self->validate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
            database->readLegacy(std::string(STORAGE_KEY), [self](TextReadResult legacy) {
                if (self->db.expired()) return self->fail(std::string(DATABASE_UNAVAILABLE));
                if (legacy.error) return self->fail(*legacy.error);
                if (!legacy.value) return self->release(RestoreResult{});
                self->validate(*legacy.value);
            });
        });
    }
};

void LocalStore::startRestore(PrepareSamples prepare, std::function<bool()> accept, bool retry,
                              std::function<void(RestoreResult)> done) {
    if (!prepare) throw std::invalid_argument("restoreSavedProject needs a sample preparer");
    auto flow = std::make_shared<Flow>();
    flow->shared = shared_;
    flow->keeper = keeper_;
    flow->db = db_;
    flow->codec = codec_;
    flow->prepare = std::move(prepare);
    flow->accept = std::move(accept);
    flow->retry = retry;
    flow->done = std::move(done);
    flow->start();
}

void LocalStore::restoreSavedProject(PrepareSamples prepare, std::function<void(RestoreResult)> done) {
    thread_.check("LocalStore::restoreSavedProject");
    shared_->restoring = true;
    // Before the first read: from here no write replaces what is stored
    // until the restore has used it or kept it.
    db_->task([k = keeper_](StoreAccess&) { k->needed = true; }, [] {});
    startRestore(std::move(prepare), {}, false, std::move(done));
}

void LocalStore::retryRestore(PrepareSamples prepare, std::function<bool()> accept,
                              std::function<void(RestoreResult)> done) {
    thread_.check("LocalStore::retryRestore");
    if (!accept) throw std::invalid_argument("retryRestore needs accept");
    startRestore(std::move(prepare), std::move(accept), true, std::move(done));
}

}  // namespace tembrel
