/*
 * Carries one export from the button press to the saved file, as a chain of stages linked by short
 * timers. renderExport freezes the inputs in a Job and renderStage renders it, either in place or
 * through renderInBackground and rendered(); saveStage then hands the WAV bytes to the saver, and
 * finish() closes the run on success or failure. busy_ spans the whole chain and keeps a second
 * export from starting. The worker touches the shared Job alone, while the dialog and timers stay
 * on the UI thread. Deferred callbacks hold a weak pointer to alive_ to detect that the Exporter
 * is gone.
 */
#include "music/export/exporter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <stdexcept>

#include "music/export/wav.h"
#include "composer/i18n/i18n.h"

namespace tembrel::music {

struct Exporter::Job {
    Project project;  // a copy: edits made meanwhile do not reach the file
    ExportPlan plan;
    double duration = 0;
    // Filled by a render on the calling thread; a background render leaves it null and fills wav
    // instead, which is how saveStage tells the two apart.
    audio::AudioBufferPtr rendered;
    // Set by a background render; read on the UI thread once it is done.
    std::shared_ptr<const std::vector<std::uint8_t>> wav;
    std::exception_ptr failure;
    // Keeps the sample buffers alive for the worker, even if the library drops them during the
    // render.
    std::map<std::string, std::shared_ptr<const audio::AudioBuffer>, std::less<>> buffers;
    // Written by the worker and polled by the UI timer, hence atomic; cancelled travels the other
    // way.
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
};

namespace {

// Rethrows to recover the exception's type. bad_alloc is caught first because it derives from
// std::exception and would otherwise show its own what() text. finish() passes the result through
// tr().
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

Exporter::Exporter(Timers& timers, ExportDialog& dialog, ExportSaver& saver, ExporterContext context)
    : timers_(timers), dialog_(dialog), saver_(saver), ctx_(std::move(context)) {}

Exporter::~Exporter() {
    *alive_ = false;
    // The interval's callback uses `this` without checking alive_, so it must be cleared here.
    if (progressTimer_) timers_.clear(progressTimer_);
    // A background render stops at its next batch instead of running on
    // into a shut-down program.
    cancel();
}

void Exporter::cancel() {
    // Sets a flag and returns at once. The background render checks it between batches and ends by
    // throwing, so the job then finishes as a failure.
    if (job_) job_->cancelled = true;
}

void Exporter::open(bool songMode) {
    if (busy_) return;
    dialog_.setSource(songMode ? ExportSource::Song : ExportSource::Pattern);
    updateExportEstimate();
}

void Exporter::updateExportEstimate() {
    // Reads the live project, not the job's copy, so the estimate follows edits even while an
    // export runs.
    const Project& project = ctx_.project();
    const auto plan = exportPlan(project, dialog_.source(), ctx_.selectedPattern(), readRepeats(dialog_.repeatText()));
    const double duration = exportDuration(plan, project, dialog_.includeTail());
    dialog_.setEstimate(exportEstimateText(duration));
    const bool enabled = !busy_ && exportWithinLimit(duration);
    if (busy_)
        dialog_.setRenderButton(false, "", true);  // keeps the stage's label
    else
        dialog_.setRenderButton(enabled, tr("Unduh WAV"), false);
}

void Exporter::renderExport() {
    if (busy_) return;
    auto job = std::make_shared<Job>();
    job->project = ctx_.project();
    // Planned from the job's own copy, because the plan points at patterns inside the project it
    // was built from; pointers into the live project could dangle after an edit.
    job->plan = exportPlan(job->project, dialog_.source(), ctx_.selectedPattern(), readRepeats(dialog_.repeatText()));
    job->duration = exportDuration(job->plan, job->project, dialog_.includeTail());
    // Checked before playback, busy_ or the dialog is touched, so a refusal leaves nothing to
    // undo.
    if (!exportWithinLimit(job->duration)) {
        dialog_.notice(tr("Kurangi jumlah pengulangan; maksimal 10 menit."));
        return;
    }
    if (ctx_.stopPlayback) ctx_.stopPlayback();
    busy_ = true;
    job_ = std::move(job);
    dialog_.setRenderButton(false, tr("Merender…"), true);
    dialog_.setStatus(tr("Menyiapkan audio, mohon tunggu…"));
    dialog_.setControlsEnabled(false);
    // alive_ is owned by the Exporter alone, so this weak pointer expires with it. The callbacks
    // test expiry, not the bool's value.
    std::weak_ptr<bool> alive = alive_;
    // Returning to the event loop first lets the status set above be painted before a render on
    // this thread blocks it.
    timers_.setTimeout(EXPORT_STAGE_WAIT_MS, [this, alive] {
        if (!alive.expired()) renderStage();
    });
}

void Exporter::renderStage() {
    if (ctx_.background) {
        renderInBackground();
        return;
    }
    try {
        const ExportProgress progress = [this](std::string_view stage, double fraction) {
            // Rounded down, so 0.999 shows as 99%, and capped in case the fraction exceeds 1.
            const int percent = std::min(100, static_cast<int>(std::floor(fraction * 100)));
            if (stage == "render")
                dialog_.setStatus(tr("Merender audio… {percent}%", {{"percent", percent}}));
            else if (stage == "transfer")
                dialog_.setStatus(tr("Menyiapkan file… {percent}%", {{"percent", percent}}));
            else if (stage == "choose")
                dialog_.setStatus(tr("Pilih lokasi untuk menyimpan WAV."));
        };
        job_->rendered = renderExportAudio(job_->project, job_->plan, job_->duration, progress, ctx_.samples);
    } catch (...) {
        finish(std::current_exception());
        return;
    }
    dialog_.setRenderButton(false, tr("Menyimpan…"), true);
    dialog_.setStatus(tr("Membuat file WAV…"));
    std::weak_ptr<bool> alive = alive_;
    timers_.setTimeout(EXPORT_STAGE_WAIT_MS, [this, alive] {
        if (!alive.expired()) saveStage();
    });
}

void Exporter::renderInBackground() {
    // The worker touches only the job: the project copy, and the sample
    // buffers taken now, on the UI thread, where the library lives.
    std::shared_ptr<Job> job = job_;
    if (ctx_.samples)
        for (const SampleInfo& s : job->project.samples)
            if (auto b = ctx_.samples(s.id)) job->buffers.emplace(s.id, std::move(b));
    // No exception leaves this closure: errors are stored in the job and picked up by rendered()
    // on the UI thread.
    auto work = [job] {
        try {
            const SampleLookup pinned = [&job](std::string_view id) -> std::shared_ptr<const audio::AudioBuffer> {
                auto it = job->buffers.find(id);
                return it == job->buffers.end() ? nullptr : it->second;
            };
            const ExportProgress progress = [&job](std::string_view, double fraction) { job->fraction = fraction; };
            const auto batchDone = [&job] {
                // Throwing is the way out of renderExportAudio between batches; the catch below
                // records it like any other failure.
                if (job->cancelled) throw std::runtime_error("cancelled");
            };
            auto b = renderExportAudio(job->project, job->plan, job->duration, progress, pinned, batchDone);
            job->wav = std::make_shared<const std::vector<std::uint8_t>>(
                encodeWav(b->getChannelData(0), b->getChannelData(1), static_cast<int>(b->sampleRate())));
        } catch (...) {
            job->failure = std::current_exception();
        }
    };
    // -1 matches no percentage, so the first tick shows even 0%. The mutable lambda keeps its own
    // copy between ticks and skips updates that would repeat the same text.
    int shown = -1;
    progressTimer_ = timers_.setInterval(100, [this, job, shown]() mutable {
        const int percent = std::min(100, static_cast<int>(std::floor(job->fraction * 100)));
        if (percent == shown) return;
        shown = percent;
        dialog_.setStatus(tr("Merender audio… {percent}%", {{"percent", percent}}));
    });
    std::weak_ptr<bool> alive = alive_;
    ctx_.background->run(std::move(work), [this, alive] {
        if (!alive.expired()) rendered();
    });
}

void Exporter::rendered() {
    // Stopped before anything else, so a late tick cannot overwrite the status texts that follow.
    timers_.clear(progressTimer_);
    progressTimer_ = 0;
    if (job_->failure) {
        finish(job_->failure);
        return;
    }
    dialog_.setStatus(tr("Merender audio… {percent}%", {{"percent", 100}}));
    dialog_.setRenderButton(false, tr("Menyimpan…"), true);
    dialog_.setStatus(tr("Membuat file WAV…"));
    std::weak_ptr<bool> alive = alive_;
    timers_.setTimeout(EXPORT_STAGE_WAIT_MS, [this, alive] {
        if (!alive.expired()) saveStage();
    });
}

void Exporter::saveStage() {
    try {
        // Null after a render on the calling thread; the float buffer is then encoded here.
        auto bytes = job_->wav;
        if (!bytes) {
            const auto& b = job_->rendered;
            bytes = std::make_shared<const std::vector<std::uint8_t>>(
                encodeWav(b->getChannelData(0), b->getChannelData(1), static_cast<int>(b->sampleRate())));
        }
        // The local `bytes` keeps the file alive. With the job's references gone, its memory can
        // be freed as soon as the saver lets go of it.
        job_->rendered.reset();  // the float render is no longer needed
        job_->wav.reset();
        const std::string name =
            (ctx_.fileName ? ctx_.fileName(job_->project.name) : job_->project.name) + ".wav";
        std::weak_ptr<bool> alive = alive_;
        const ExportProgress progress = [this, alive](std::string_view stage, double fraction) {
            if (alive.expired()) return;
            const int percent = std::min(100, static_cast<int>(std::floor(fraction * 100)));
            if (stage == "transfer")
                dialog_.setStatus(tr("Menyiapkan file… {percent}%", {{"percent", percent}}));
            else if (stage == "choose")
                dialog_.setStatus(tr("Pilih lokasi untuk menyimpan WAV."));
        };
        // The saver may call back at once or much later. Nothing after this call uses job_, which
        // finish() resets.
        saver_.save(std::move(bytes), name, "audio/wav", progress, [this, alive](std::exception_ptr error) {
            if (!alive.expired()) finish(error);
        });
    } catch (...) {
        // Covers running out of memory while encoding as well as a save that throws instead of
        // reporting through its callback.
        finish(std::current_exception());
    }
}

void Exporter::finish(std::exception_ptr failure) {
    // Ignores a second completion, for example a save that reports an error and then throws too.
    if (!busy_) return;
    if (failure) {
        dialog_.setStatus(tr("Ekspor gagal. Coba pengulangan lebih sedikit."));
        dialog_.notice(tr("Tidak dapat mengekspor: {error}", {{"error", tr(messageOf(failure))}}));
    } else {
        dialog_.setStatus(tr("Selesai. Audio WAV sudah disimpan."));
        dialog_.notice(tr("Audio WAV berhasil diekspor"));
    }
    // Must precede updateExportEstimate(), which would otherwise take its busy branch and leave
    // the button disabled.
    busy_ = false;
    job_.reset();
    dialog_.setControlsEnabled(true);
    updateExportEstimate();
}

}  // namespace tembrel::music
