#include "composer/store/local_store.h"

#include <stdexcept>

namespace tembrel {

struct LocalStore::Shared {
    StoreNotices notices;
    long long saveRevision = 0;

    void status(std::string_view key) const {
        if (notices.status) notices.status(std::string(key));
    }
    void toast(const std::string& message) const {
        if (notices.toast) notices.toast(message);
    }
};

LocalStore::LocalStore(std::filesystem::path dataFolder, PostToUi post, StoreNotices notices, ProjectCodec codec)
    : shared_(std::make_shared<Shared>()), codec_(std::move(codec)) {
    if (!codec_.write || !codec_.read) throw std::invalid_argument("LocalStore needs a project codec");
    shared_->notices = std::move(notices);
    db_ = std::make_shared<Database>(std::move(dataFolder), std::move(post));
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
    thread_.check("LocalStore::saveLocal");
    const long long revision = ++shared_->saveRevision;
    auto finish = [shared = shared_, revision, done = std::move(done)](bool saved) {
        if (revision == shared->saveRevision) shared->status(saved ? STATUS_SAVED : STATUS_SAVE_FAILED);
        if (done) done();
    };

    // The copy is this save's snapshot: edits made after this call do not
    // reach it. Writing it as text (several times the copy's cost at the
    // model's limits) happens on the worker, where the copy is also freed.
    auto snapshot = std::make_shared<const Project>(project);
    auto makePairs = [snapshot = std::move(snapshot), write = codec_.write]() {
        const std::string json = write(*snapshot);
        KeyValues pairs;
        pairs.emplace_back(std::string(STORAGE_KEY), Bytes(json.begin(), json.end()));
        return pairs;
    };
    // A failure to write the text (out of memory) fails the save like a
    // refused write; the project in memory is untouched either way.
    db_->write(ObjectStore::State, std::move(makePairs),
               [finish = std::move(finish)](const WriteResult& result) { finish(!result.error); });
}

void LocalStore::restoreSavedProject(PrepareSamples prepare, std::function<void(RestoreResult)> done) {
    thread_.check("LocalStore::restoreSavedProject");
    if (!prepare) throw std::invalid_argument("restoreSavedProject needs a sample preparer");

    struct Flow {
        std::shared_ptr<Shared> shared;
        ProjectCodec codec;
        PrepareSamples prepare;
        std::function<void(RestoreResult)> done;

        void fail(const std::string& message) {
            RestoreResult result;
            result.kind = RestoreResult::Kind::Failed;
            result.error = message;
            done(std::move(result));
            shared->status(STATUS_RESTORE_FAILED);
            shared->toast(message);
        }

        void nothing() { done(RestoreResult{}); }

        void validate(std::string_view json, const std::shared_ptr<Flow>& self) {
            auto project = std::make_shared<Project>();
            try {
                *project = codec.read(json);
            } catch (const std::exception& e) {
                fail(e.what());
                return;
            }
            prepare(*project, [self, project](std::optional<std::string> error) {
                if (error) {
                    self->fail(*error);
                    return;
                }
                RestoreResult result;
                result.kind = RestoreResult::Kind::Restored;
                result.project = std::move(*project);
                self->done(std::move(result));
                self->shared->status(STATUS_RESTORED);
            });
        }
    };
    auto flow = std::make_shared<Flow>(Flow{shared_, codec_, std::move(prepare), std::move(done)});

    // The legacy entry is read only when "state" holds nothing, and never
    // when the database cannot be opened (the read of "state" fails first).
    std::weak_ptr<Database> weakDb = db_;
    db_->read(ObjectStore::State, std::string(STORAGE_KEY), [flow, weakDb](ReadResult stored) {
        // Closed during start-up: start-up still hears the end, and the
        // samples are not prepared from a store that is gone.
        const auto db = weakDb.lock();
        if (!db) return flow->fail(std::string(DATABASE_UNAVAILABLE));
        if (stored.error) return flow->fail(*stored.error);
        if (stored.value) {
            const Bytes& bytes = *stored.value;
            return flow->validate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), flow);
        }
        db->readLegacy(std::string(STORAGE_KEY), [flow, weakDb](TextReadResult legacy) {
            if (weakDb.expired()) return flow->fail(std::string(DATABASE_UNAVAILABLE));
            if (legacy.error) return flow->fail(*legacy.error);
            if (!legacy.value) return flow->nothing();
            flow->validate(*legacy.value, flow);
        });
    });
}

}  // namespace tembrel
