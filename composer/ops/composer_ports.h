#pragma once
// The composer's edges. The interface, the device store, the platform's save
// and the worker threads are reached through these small interfaces, so the
// composer runs headless: the Qt host implements them for the window, the
// command-line tool and the tests with their own.
//
// Every method is called on the UI thread, and every callback handed to one
// must run on the UI thread (never inside the call that received it, unless
// the method says so).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composer/model/project.h"
#include "composer/samples/sample_types.h"

namespace tembrel {

// A failure's user-facing message (a message key or translated text), or
// nothing on success.
using Failure = std::optional<std::string>;
using DoneFn = std::function<void(Failure)>;

// Parts of the page an operation redraws. FocusedNote: only the block of
// the focused note, while a drag moves it.
enum class View { All, Sequence, Editor, PianoRoll, Song, SongLine, Library, FocusedNote };
// Fields an operation sets back to the model's value.
enum class Field { Tempo, ProjectName, Octave, PatternLength };

class ComposerView {
public:
    virtual ~ComposerView() = default;
    // The one transient notice; text is already translated.
    virtual void toast(const std::string& text) = 0;
    // The one pending confirmation: a newer call replaces an unanswered one.
    // onContinue runs only when the user continues.
    virtual void confirmAction(const std::string& title, const std::string& message,
                               std::function<void()> onContinue) = 0;
    virtual void render(View part) = 0;
    virtual void showField(Field field) { (void)field; }
    // Undo and redo controls are enabled while their stack holds a step.
    virtual void updateHistory(bool canUndo, bool canRedo) { (void)canUndo, (void)canRedo; }
    // The `save-status` line.
    virtual void setSaveStatus(const std::string& text) { (void)text; }
    // The `sample-status` lines (joined by "\n").
    virtual void setSampleStatus(const std::string& text) { (void)text; }
    // An import started or ended: `choose-audio` disabled while it runs; at
    // the end the chooser is emptied so the same files can be chosen again.
    virtual void setImportRunning(bool running) { (void)running; }
    // Every file of an import was accepted: close the sample dialog, open
    // the library drawer, empty the instrument search.
    virtual void showImportedSamples() {}
    // The composer is going: nothing may call it any more.
    virtual void composerGone() {}
};

// The device store (projects under one key, sample audio by id).
class DeviceStore {
public:
    virtual ~DeviceStore() = default;
    // The autosave of a copy of the project taken now. Never fails to its
    // caller; done (optional) runs once the write has ended either way, and
    // hears whether that copy is now stored.
    virtual void saveLocal(const Project& project, std::function<void(bool stored)> done = {}) = 0;
    // The encoded audio stored under a sample id, or null when absent.
    virtual void readAsset(const std::string& id, std::function<void(Failure, SharedBytes)> done) = 0;
    // Writes every pair in one transaction that commits whole or not at all.
    virtual void writeAssets(std::vector<std::pair<std::string, SharedBytes>> assets, DoneFn done) = 0;
};

// Work off the UI thread. run() starts work on a worker and then runs
// done on the UI thread; work must not touch the composer.
class AsyncRunner {
public:
    virtual ~AsyncRunner() = default;
    virtual void run(std::function<void()> work, std::function<void()> done) = 0;
};

// The platform's save: a file the user confirms in the save dialog. done
// runs once the file is completely written, or with the failure
// ("Penyimpanan dibatalkan." when the dialog was cancelled).
class FileSaver {
public:
    virtual ~FileSaver() = default;
    virtual void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string& mime,
                              const std::string& fileName, DoneFn done) = 0;
};

}  // namespace tembrel
