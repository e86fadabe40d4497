// The page at the model's limits: a whole drawing (renderAll and the paint
// of the window into an offscreen image, and each half alone), one
// playback frame (the step marks, play-head, meters, beat light and
// position, then what they repaint), and the time from a step click or a
// note-drag move to its repaint.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"
#include "limits_project.h"
#include "ui/page/composer_ui.h"
#include "ui/page/page.h"
#include "ui/views/page_views.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::bench {
namespace {

struct Rig {
    ManualTimers timers;
    ui::ComposerUi ui{timers, nullptr};
    std::unique_ptr<Composer> composer;
    Rig() {
        setLanguage("id");
        composer = std::make_unique<Composer>(ComposerServices{.view = &ui, .timers = &timers});
        ui.attach({.composer = composer.get(), .storeFailure = "bench", .registerAgentTools = {}});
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

// Input to the repainted result, one event at a time, reported as the
// median and the worst of all events of the run (in ms).
// Counts the paints of one widget: each event must have been painted.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

template <class Event>
void timeEvents(benchmark::State& state, QWidget* painted, Event&& event) {
    PaintCounter counter;
    painted->installEventFilter(&counter);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        event();
        QApplication::processEvents();  // paints what the event invalidated
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["paints"] = counter.paints;
    painted->removeEventFilter(&counter);
}

void StepClickToPaint(benchmark::State& state) {
    // A click on a cell toggles the step, which redraws everything (the
    // change is reported) and repaints what changed.
    Rig& r = rig();
    auto* view = r.ui.page()->sequence;
    const QPoint at = view->cellRect({r.composer->project().tracks[0].id, 5}).center();
    QWidget* content = view->childAt(at);
    const QPoint local = content->mapFrom(view, at);
    timeEvents(state, content, [&] { QTest::mouseClick(content, Qt::LeftButton, {}, local); });
}
BENCHMARK(StepClickToPaint)->Unit(benchmark::kMillisecond)->Iterations(400);

void NoteDragToPaint(benchmark::State& state) {
    // A note held in the roll of 512 notes, the pointer moving a column to
    // and fro: each move redraws that one block.
    Rig& r = rig();
    auto* roll = r.ui.page()->piano;
    auto* grid = roll->grid();
    r.ui.page()->ensureShown(roll);
    const QPoint press = grid->noteBlock(0).center() - QPoint(4, 0);
    roll->ensureVisible(grid->x() + press.x(), press.y(), 60, 30);
    QApplication::processEvents();
    const int unit = grid->width() / std::max(1, roll->data().length);
    QTest::mousePress(grid, Qt::LeftButton, {}, press);
    int i = 0;
    timeEvents(state, grid, [&] { QTest::mouseMove(grid, press + QPoint(++i % 2 ? unit : 0, 0)); });
    QTest::mouseRelease(grid, Qt::LeftButton, {}, press);
}
BENCHMARK(NoteDragToPaint)->Unit(benchmark::kMillisecond)->Iterations(400);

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
