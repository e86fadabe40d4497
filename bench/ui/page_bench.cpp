// The page at the model's limits: a whole drawing (renderAll and the paint
// of the window into an offscreen image, and each half alone) and one
// playback frame (the step marks, play-head, meters, beat light and
// position, then what they repaint).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"
#include "limits_project.h"
#include "ui/page/composer_ui.h"
#include "ui/page/page.h"
#include "ui/views/page_views.h"

namespace tembrel::bench {
namespace {

struct Rig {
    ManualTimers timers;
    ui::ComposerUi ui{timers, nullptr};
    std::unique_ptr<Composer> composer;
    Rig() {
        setLanguage("id");
        composer = std::make_unique<Composer>(ComposerServices{.view = &ui, .timers = &timers});
        ui.attach({.composer = composer.get(), .storeFailure = "bench"});
        ui.init();
        composer->loadProject(uiLimitsProject());
        composer->chooseTrack(composer->project().tracks[ROLL_TRACK].id);
        ui.page()->resize(1360, 860);
        ui.page()->show();
        QApplication::processEvents();
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void RenderAllAndPaint(benchmark::State& state) {
    // The window is shown on the offscreen platform, whose backing store is
    // an image: a synchronous repaint is the whole window painted into it.
    Rig& r = rig();
    for (auto _ : state) {
        r.ui.views()->renderAll();
        r.ui.page()->repaint();
    }
}

void RenderAllAndGrab(benchmark::State& state) {
    // The same through QWidget::render into a fresh image, which also lays
    // out and polishes every widget again: an upper bound.
    Rig& r = rig();
    QImage image(r.ui.page()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        r.ui.views()->renderAll();
        QPainter painter(&image);
        r.ui.page()->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(RenderAllAndGrab)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(RenderAllAndPaint)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void RenderAllOnly(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) r.ui.views()->renderAll();
}
BENCHMARK(RenderAllOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void PaintOnly(benchmark::State& state) {
    Rig& r = rig();
    QImage image(r.ui.page()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        r.ui.page()->render(&painter);
    }
}
BENCHMARK(PaintOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void PlaybackFrame(benchmark::State& state) {
    // The marks of one frame, then the paint of what they invalidated (the
    // event loop paints only the dirty regions, as a real frame does).
    Rig& r = rig();
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 64;
        r.ui.markStep(step);
        r.ui.setPlayhead(100.0 * step / 64);
        r.ui.lightBeat(step / 4 % 4);
        r.ui.setMasterMeter(step % 11);
        r.ui.setPosition("01:0" + std::to_string(step / 4 % 4 + 1) + ":0" + std::to_string(step % 4 + 1));
        r.ui.markClip(step / 2);
        for (const Track& t : r.composer->project().tracks) r.ui.setChannelMeter(t.id, step);
        QApplication::processEvents();
    }
}
BENCHMARK(PlaybackFrame)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tembrel::bench

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
