#pragma once
// The export dialog's behaviour: the estimate, the one running export, its
// status texts and notices, and the hand-over of the WAV bytes to the
// platform's save. The dialog's widgets and the save service sit behind
// small interfaces. UI thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music/export/plan.h"
#include "music/export/render.h"
#include "composer/ops/composer_ports.h"
#include "composer/util/timers.h"

namespace tembrel::music {

inline constexpr double EXPORT_STAGE_WAIT_MS = 40;

// The export dialog's controls.
class ExportDialog {
public:
    virtual ~ExportDialog() = default;
    virtual ExportSource source() const = 0;     // export-source
    virtual void setSource(ExportSource source) = 0;
    virtual std::string repeatText() const = 0;  // export-repeat, as typed
    virtual bool includeTail() const = 0;        // export-tail
    virtual void setEstimate(const std::string& text) = 0;  // export-estimate
    virtual void setStatus(const std::string& text) = 0;    // export-status
    // export-render: enabled state, and its label ("Unduh WAV" with the
    // export icon when idle, otherwise the stage's text).
    virtual void setRenderButton(bool enabled, const std::string& label, bool busy) = 0;
    // export-source, export-repeat and export-tail together.
    virtual void setControlsEnabled(bool enabled) = 0;
    virtual void notice(const std::string& text) = 0;
};

// The platform's save (downloadBlob): asks where, then writes the bytes.
// done gets null on success or the failure (a cancelled dialog included,
// "Penyimpanan dibatalkan."). It may report "choose" and "transfer" progress.
class ExportSaver {
public:
    virtual ~ExportSaver() = default;
    virtual void save(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& fileName,
                      const std::string& mime, ExportProgress progress,
                      std::function<void(std::exception_ptr)> done) = 0;
};

struct ExporterContext {
    std::function<const Project&()> project;
    std::function<std::string()> selectedPattern;
    std::function<void()> stopPlayback;
    SampleLookup samples;
    // The project's file name without extension (composer/file's filename).
    std::function<std::string(const std::string& projectName)> fileName;
    // Where the render and the WAV encoding run so the window stays live;
    // null runs them on the calling thread. Its done callbacks must come
    // back on the UI thread.
    AsyncRunner* background = nullptr;
};

class Exporter {
public:
    Exporter(Timers& timers, ExportDialog& dialog, ExportSaver& saver, ExporterContext context);
    ~Exporter();

    // Opening the dialog: when no export runs, the source follows the
    // playback mode and the estimate is refreshed.
    void open(bool songMode);
    // From the dialog's controls and the current project.
    void updateExportEstimate();
    // The export-render button.
    void renderExport();
    bool busy() const { return busy_; }
    // The program is ending: a background render stops at its next batch
    // rather than holding the worker pool's drain until it is done.
    void cancel();

private:
    void renderStage();
    void renderInBackground();
    void rendered();
    void saveStage();
    void finish(std::exception_ptr failure);

    Timers& timers_;
    ExportDialog& dialog_;
    ExportSaver& saver_;
    ExporterContext ctx_;
    bool busy_ = false;
    // The running export: its copy of the project, its plan, its render and
    // the WAV. Shared with a background render, which may outlive us.
    struct Job;
    std::shared_ptr<Job> job_;
    Timers::Id progressTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tembrel::music
