#include "music/export/exporter.h"

#include <algorithm>
#include <cmath>

#include "music/export/wav.h"
#include "composer/i18n/i18n.h"

namespace tembrel::music {

struct Exporter::Job {
    Project project;  // a copy: edits made meanwhile do not reach the file
    ExportPlan plan;
    double duration = 0;
    audio::AudioBufferPtr rendered;
};

namespace {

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

Exporter::~Exporter() { *alive_ = false; }

void Exporter::open(bool songMode) {
    if (busy_) return;
    dialog_.setSource(songMode ? ExportSource::Song : ExportSource::Pattern);
    updateExportEstimate();
}

void Exporter::updateExportEstimate() {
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
    auto job = std::make_unique<Job>();
    job->project = ctx_.project();
    job->plan = exportPlan(job->project, dialog_.source(), ctx_.selectedPattern(), readRepeats(dialog_.repeatText()));
    job->duration = exportDuration(job->plan, job->project, dialog_.includeTail());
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
    std::weak_ptr<bool> alive = alive_;
    timers_.setTimeout(EXPORT_STAGE_WAIT_MS, [this, alive] {
        if (!alive.expired()) renderStage();
    });
}

void Exporter::renderStage() {
    try {
        const ExportProgress progress = [this](std::string_view stage, double fraction) {
            const int percent = std::min(100, static_cast<int>(std::floor(fraction * 100)));
            if (stage == "render")
                dialog_.setStatus(tr("Merender audio… {percent}%", {{"percent", percent}}));
            else if (stage == "transfer")
                dialog_.setStatus(tr("Menyiapkan file… {percent}%", {{"percent", percent}}));
            else if (stage == "choose")
                dialog_.setStatus(tr("Pilih lokasi untuk menyimpan WAV."));
        };
        job_->rendered =
            renderExportAudio(job_->project, job_->plan, job_->duration, progress, ctx_.samples, ctx_.yieldToUi);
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

void Exporter::saveStage() {
    try {
        const auto& b = job_->rendered;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
            encodeWav(b->getChannelData(0), b->getChannelData(1), static_cast<int>(b->sampleRate())));
        job_->rendered.reset();  // the float render is no longer needed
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
        saver_.save(std::move(bytes), name, "audio/wav", progress, [this, alive](std::exception_ptr error) {
            if (!alive.expired()) finish(error);
        });
    } catch (...) {
        finish(std::current_exception());
    }
}

void Exporter::finish(std::exception_ptr failure) {
    if (!busy_) return;
    if (failure) {
        dialog_.setStatus(tr("Ekspor gagal. Coba pengulangan lebih sedikit."));
        dialog_.notice(tr("Tidak dapat mengekspor: {error}", {{"error", tr(messageOf(failure))}}));
    } else {
        dialog_.setStatus(tr("Selesai. Audio WAV sudah disimpan."));
        dialog_.notice(tr("Audio WAV berhasil diekspor"));
    }
    busy_ = false;
    job_.reset();
    dialog_.setControlsEnabled(true);
    updateExportEstimate();
}

}  // namespace tembrel::music
