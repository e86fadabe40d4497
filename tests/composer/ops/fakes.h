/*
 * Lets a test run a complete Composer in memory. Rig owns the fakes, hands their addresses to the
 * composer and leaves them open, so a test can set flags beforehand and read recorded calls
 * afterwards. View, playback and saver act within the call, while the rig's store and async runner
 * share one queue that moves only through step or drain. Nothing here locks, so a rig belongs to a
 * single thread.
 */
#pragma once
// Test doubles for the composer's edges: each records what the composer asked
// of it, and the asynchronous ones wait until the test lets them finish.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composer/ops/composer.h"
#include "composer/ops/playback_port.h"
#include "composer/ops/composer_ports.h"
#include "composer/util/timers.h"

namespace tembrel::testing {

struct FakeView : ComposerView {
    std::vector<std::string> toasts;
    std::vector<View> renders;
    std::vector<Field> fields;
    std::string saveStatus, sampleStatus;
    std::vector<std::string> sampleStatusHistory;
    bool canUndo = false, canRedo = false;
    bool importRunning = false;
    int importsShown = 0;
    struct Question {
        std::string title, message;
        std::function<void()> onContinue;
    };
    // Holds one question at a time; a second confirmAction replaces the first, whose callback is
    // then lost.
    std::optional<Question> pending;

    void toast(const std::string& text) override { toasts.push_back(text); }
    void confirmAction(const std::string& title, const std::string& message, std::function<void()> fn) override {
        pending = Question{title, message, std::move(fn)};
    }
    void render(View part) override { renders.push_back(part); }
    void showField(Field f) override { fields.push_back(f); }
    void updateHistory(bool u, bool r) override { canUndo = u, canRedo = r; }
    void setSaveStatus(const std::string& t) override { saveStatus = t; }
    void setSampleStatus(const std::string& t) override {
        sampleStatus = t;
        sampleStatusHistory.push_back(t);
    }
    void setImportRunning(bool running) override { importRunning = running; }
    void showImportedSamples() override { ++importsShown; }

    // Answers the pending question; false when there was none.
    bool answer(bool proceed) {
        if (!pending) return false;
        // The question is moved out and cleared before its callback runs, because the callback may
        // ask a new question, which a later reset would wipe out.
        auto q = std::move(*pending);
        pending.reset();
        if (proceed && q.onContinue) q.onContinue();
        return true;
    }
    std::string lastToast() const { return toasts.empty() ? std::string() : toasts.back(); }
};

struct FakePlayback : PlaybackPort {
    bool playing = false;
    int stops = 0, graphUpdates = 0;
    struct Preview {
        std::string type;
        int pitch;
    };
    std::vector<Preview> previews;
    int songClip = -1;

    bool isPlaying() const override { return playing; }
    // Counts calls even when nothing is playing, so a test can tell a needless stop from none.
    void stopPlayback() override {
        ++stops;
        playing = false;
    }
    void previewInstrument(std::string_view type, int pitch, const Track*) override {
        // The type arrives as a view that may not outlive the call, so the record keeps its own
        // string.
        previews.push_back({std::string(type), pitch});
    }
    void updateGraph() override { ++graphUpdates; }
    void setSongClip(int index) override { songClip = index; }
};

// Work and callbacks queue up until drained, so a test can act while an
// import or an open is half-way.
struct QueueAsync : AsyncRunner {
    std::deque<std::function<void()>> queue;
    void run(std::function<void()> work, std::function<void()> done) override {
        // Work and callback take separate steps, and the callback joins the back of the queue.
        // After one step the work is finished but not yet reported, and anything queued in between
        // runs first. The lambda is mutable so that it can move the callback out.
        queue.push_back([work = std::move(work), done = std::move(done), this]() mutable {
            work();
            queue.push_back(std::move(done));
        });
    }
    // Runs one queued step; false when nothing was queued.
    bool step() {
        if (queue.empty()) return false;
        // Taken off the queue before it runs, so that a step which itself drains the queue does
        // not run a second time.
        auto fn = std::move(queue.front());
        queue.pop_front();
        fn();
        return true;
    }
    void drain() {
        // Steps that are queued while draining run too, so this ends only once no step adds
        // another.
        while (step()) {
        }
    }
};

// An in-memory store whose answers queue on the same async queue.
struct FakeStore : DeviceStore {
    QueueAsync* async = nullptr;  // null: answers at once
    std::map<std::string, SharedBytes> assets;
    std::vector<Project> saved;
    int assetWrites = 0;
    Failure failWrites;  // every writeAssets fails with this
    bool failSaves = false;  // every autosave ends without storing

    void later(std::function<void()> fn) {
        if (async)
            async->queue.push_back(std::move(fn));
        else
            fn();
    }
    void saveLocal(const Project& project, std::function<void(bool)> done) override {
        // Recorded at the call, before the answer and even when failSaves is set, so saved counts
        // attempts.
        saved.push_back(project);
        // The result is fixed now; changing failSaves later does not alter an answer that is
        // already queued.
        later([done, stored = !failSaves] {
            if (done) done(stored);
        });
    }
    void readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) override {
        auto it = assets.find(id);
        // An unknown id is not a failure: it answers with null bytes and no error.
        SharedBytes bytes = it == assets.end() ? nullptr : it->second;
        later([done, bytes] { done(std::nullopt, bytes); });
    }
    void writeAssets(std::vector<std::pair<std::string, SharedBytes>> pairs, DoneFn done) override {
        // A failing write stores nothing and is not counted in assetWrites.
        if (failWrites) {
            Failure f = failWrites;
            return later([done, f] { done(f); });
        }
        ++assetWrites;
        // The bytes can be read as soon as the call returns, before the callback reports success.
        for (auto& [id, bytes] : pairs) assets[id] = bytes;
        later([done] { done(std::nullopt); });
    }
};

struct FakeSaver : FileSaver {
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> files;  // name, bytes
    Failure fail;
    void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string&, const std::string& name,
                      DoneFn done) override {
        if (fail) return done(fail);
        files.emplace_back(name, std::move(bytes));
        done(std::nullopt);
    }
};

// A composer wired to fakes.
struct Rig {
    // The composer keeps pointers to the members above it. It is declared last and so destroyed
    // first, while they still exist.
    FakeView view;
    FakePlayback playback;
    ManualTimers timers;
    QueueAsync async;
    FakeStore store;
    FakeSaver saver;
    // Not owned; a test that passes a decoder must keep it alive longer than the rig.
    AudioDecoder* decoder = nullptr;
    std::unique_ptr<Composer> composer;

    explicit Rig(AudioDecoder* dec = nullptr) : decoder(dec) {
        // Set before the composer is built, so that whatever it asks of the store goes through the
        // queue.
        store.async = &async;
        composer = std::make_unique<Composer>(
            ComposerServices{&view, &timers, &playback, &store, &async, decoder, &saver});
    }
    Composer& c() { return *composer; }
};

}  // namespace tembrel::testing
