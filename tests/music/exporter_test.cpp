// The export dialog's behaviour with fake controls and a fake save.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "music/export/exporter.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "base/error.h"

namespace tembrel::music {
namespace {

// Tests set src, repeat and tail as the user's input and read the rest back. Statuses and notices
// are kept as lists, so a message can be found after later ones have followed it.
class FakeDialog : public ExportDialog {
public:
    ExportSource source() const override { return src; }
    void setSource(ExportSource s) override { src = s; }
    std::string repeatText() const override { return repeat; }
    bool includeTail() const override { return tail; }
    void setEstimate(const std::string& t) override { estimate = t; }
    void setStatus(const std::string& t) override { statuses.push_back(t); }
    void setRenderButton(bool e, const std::string& l, bool b) override {
        enabled = e;
        // An empty label keeps the one already shown.
        if (!l.empty()) label = l;
        busy = b;
    }
    void setControlsEnabled(bool e) override { controls = e; }
    void notice(const std::string& t) override { notices.push_back(t); }

    ExportSource src = ExportSource::Pattern;
    std::string repeat = "1";
    bool tail = true;
    std::string estimate, label = "Unduh WAV";
    std::vector<std::string> statuses, notices;
    bool enabled = true, busy = false, controls = true;
};

// Holds a save halfway: it takes the bytes, reports the choose stage and keeps the callback. The
// export stays pending until the test calls done, with null for success or an exception for
// failure.
class FakeSaver : public ExportSaver {
public:
    void save(std::shared_ptr<const std::vector<std::uint8_t>> b, const std::string& name, const std::string& m,
              ExportProgress progress, std::function<void(std::exception_ptr)> d) override {
        bytes = std::move(b);
        fileName = name;
        mime = m;
        progress("choose", 0);
        done = std::move(d);
    }
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::string fileName, mime;
    std::function<void(std::exception_ptr)> done;
};

// The exporter comes last because it is given the members above it, and so it is destroyed before
// them. The constructor's body runs after it is built, so the demo project reaches it through the
// lambda, at call time.
class ExporterTest : public ::testing::Test {
protected:
    ExporterTest() {
        setLanguage("id");
        project = makeProject(true);
    }

    ManualTimers timers{16};
    FakeDialog dialog;
    FakeSaver saver;
    Project project;
    int stops = 0;
    // The last field, the background runner, is null, so the render runs inside timers.advance on
    // the test's own thread.
    Exporter exporter{timers, dialog, saver,
                      ExporterContext{[this]() -> const Project& { return project; },
                                      [this] { return project.patterns[1].id; }, [this] { ++stops; }, {},
                                      [](const std::string& name) { return name; }, {}}};
};

TEST_F(ExporterTest, EstimateFollowsTheControlsAndTheLimit) {
    exporter.open(true);
    EXPECT_EQ(dialog.src, ExportSource::Song);
    // Four passes of a 19.2 s song are 76.8 s, plus a 2.5 s tail: 79.3 s. At 44100 frames of 4
    // bytes a second that is 13,988,564 bytes with the header, or 13.3 MB of 1,048,576 bytes.
    dialog.repeat = "4";
    exporter.updateExportEstimate();
    EXPECT_EQ(dialog.estimate, "79.3 detik · sekitar 13.3 MB");
    EXPECT_TRUE(dialog.enabled);
    dialog.tail = false;
    exporter.updateExportEstimate();
    EXPECT_EQ(dialog.estimate, "76.8 detik · sekitar 12.9 MB");
    // 40 bpm: a clip lasts 12 s, the song 48 s, sixteen times 768 s.
    project.bpm = 40;
    // Seventeen passes would last 816 s; the estimate of 768 s shows the count capped at 16 before
    // the limit is applied.
    dialog.repeat = "17";
    exporter.updateExportEstimate();
    EXPECT_EQ(dialog.estimate, "768.0 detik · sekitar 129.2 MB · Maksimal 10 menit per ekspor.");
    EXPECT_FALSE(dialog.enabled);
    // Called although the button is disabled: the limit must hold here too, before playback is
    // stopped or the exporter turns busy.
    exporter.renderExport();
    ASSERT_EQ(dialog.notices.size(), 1u);
    EXPECT_EQ(dialog.notices[0], "Kurangi jumlah pengulangan; maksimal 10 menit.");
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(exporter.busy());
}

TEST_F(ExporterTest, AnExportRunsToTheSaveAndReportsDone) {
    exporter.open(false);
    exporter.renderExport();
    EXPECT_TRUE(exporter.busy());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(dialog.label, "Merender…");
    EXPECT_FALSE(dialog.controls);
    EXPECT_EQ(dialog.statuses.back(), "Menyiapkan audio, mohon tunggu…");
    // Edits made now do not reach the file, and a second export waits its turn.
    project.bpm = 200;
    exporter.renderExport();
    // When idle, open(true) switches the source to Song; during an export it must leave it alone.
    exporter.open(true);
    EXPECT_EQ(dialog.src, ExportSource::Pattern);

    // Without a runner the whole render fits in this step; the next one brings the bytes to the
    // saver.
    timers.advance(40);
    EXPECT_EQ(dialog.label, "Menyimpan…");
    EXPECT_EQ(dialog.statuses.back(), "Membuat file WAV…");
    EXPECT_NE(std::find(dialog.statuses.begin(), dialog.statuses.end(), "Merender audio… 100%"), dialog.statuses.end());
    timers.advance(40);
    ASSERT_TRUE(saver.bytes);
    // The selected pattern B, once, with its tail: 4.8 + 2.5 s at 100 bpm.
    EXPECT_EQ(saver.bytes->size(), 44u + 4u * 321930u);
    EXPECT_EQ(saver.fileName, "Midnight sketches.wav");
    EXPECT_EQ(saver.mime, "audio/wav");
    EXPECT_EQ(dialog.statuses.back(), "Pilih lokasi untuk menyimpan WAV.");
    saver.done(nullptr);
    EXPECT_EQ(dialog.statuses.back(), "Selesai. Audio WAV sudah disimpan.");
    EXPECT_EQ(dialog.notices.back(), "Audio WAV berhasil diekspor");
    EXPECT_FALSE(exporter.busy());
    EXPECT_TRUE(dialog.controls);
    EXPECT_EQ(dialog.label, "Unduh WAV");
}

TEST_F(ExporterTest, ACancelledSaveFailsTheExportAndGivesTheControlsBack) {
    exporter.renderExport();
    timers.advance(80);
    ASSERT_TRUE(saver.done);
    // The error's own text goes into the notice while the status stays general. A failure must
    // also undo the busy state, or no further export could start.
    saver.done(std::make_exception_ptr(UserError("Penyimpanan dibatalkan.")));
    EXPECT_EQ(dialog.statuses.back(), "Ekspor gagal. Coba pengulangan lebih sedikit.");
    EXPECT_EQ(dialog.notices.back(), "Tidak dapat mengekspor: Penyimpanan dibatalkan.");
    EXPECT_FALSE(exporter.busy());
    EXPECT_TRUE(dialog.controls);
    EXPECT_TRUE(dialog.enabled);
}

TEST_F(ExporterTest, AVoiceThatCannotBeMadeFailsTheExport) {
    project.samples = {SampleInfo{"sample_a", "A", "a.wav", "audio/wav", 10, 1, 60, true}};
    // The track now names a sample whose audio is not supplied, so making its voice throws during
    // the timer step. The error has to come out as a notice, with nothing handed to the saver.
    project.tracks[0].type = "sample_a";
    exporter.renderExport();
    timers.advance(40);
    EXPECT_EQ(dialog.notices.back(), "Tidak dapat mengekspor: Sampel belum tersedia. Buka ulang proyek.");
    EXPECT_FALSE(exporter.busy());
    EXPECT_FALSE(saver.bytes);
}

// Runs the work when told to, on a thread of its own, and hands the done
// callback back to the test, which plays the UI thread.
class StepBackground : public AsyncRunner {
public:
    void run(std::function<void()> w, std::function<void()> d) override {
        work = std::move(w);
        done = std::move(d);
    }
    void finishWork() {
        // Joining at once keeps the test deterministic while the work still leaves the test's
        // thread. An exception escaping the work would terminate the process, so a failed render
        // must be carried over to done.
        std::thread(std::move(work)).join();
        work = nullptr;
    }
    std::function<void()> work, done;
};

class BackgroundExporterTest : public ExporterTest {
protected:
    StepBackground background;
    // Declared after background, which it points to, and optional so that a test can destroy it
    // while its work is pending. The inherited exporter stays idle beside it.
    std::optional<Exporter> inBackground{std::in_place, timers, dialog, saver,
                                         ExporterContext{[this]() -> const Project& { return project; },
                                                         [this] { return project.patterns[1].id; },
                                                         [this] { ++stops; }, {},
                                                         [](const std::string& name) { return name; }, &background}};
};

TEST_F(BackgroundExporterTest, TheRenderAndTheWavRunOffTheUiThreadWithTheSameResult) {
    inBackground->renderExport();
    timers.advance(40);
    ASSERT_TRUE(background.work);
    EXPECT_TRUE(inBackground->busy());
    EXPECT_EQ(dialog.label, "Merender…");
    // The work has not begun, so the timers show 0%. After finishWork they show 100% before done
    // is called: progress reaches the dialog through the UI timers.
    timers.advance(100);
    EXPECT_EQ(dialog.statuses.back(), "Merender audio… 0%");
    // Edits made while the worker renders do not reach the file.
    project.bpm = 200;
    background.finishWork();
    timers.advance(100);
    EXPECT_EQ(dialog.statuses.back(), "Merender audio… 100%");
    background.done();
    EXPECT_EQ(dialog.label, "Menyimpan…");
    EXPECT_EQ(dialog.statuses.back(), "Membuat file WAV…");
    timers.advance(40);
    ASSERT_TRUE(saver.bytes);
    EXPECT_EQ(saver.bytes->size(), 44u + 4u * 321930u);
    saver.done(nullptr);
    EXPECT_EQ(dialog.notices.back(), "Audio WAV berhasil diekspor");
    EXPECT_FALSE(inBackground->busy());
}

TEST_F(BackgroundExporterTest, AFailedBackgroundRenderFailsTheExport) {
    project.samples = {SampleInfo{"sample_a", "A", "a.wav", "audio/wav", 10, 1, 60, true}};
    project.tracks[0].type = "sample_a";
    inBackground->renderExport();
    timers.advance(40);
    background.finishWork();
    // The render failed on the worker thread; the notice is due on this one, by the time done
    // returns.
    background.done();
    EXPECT_EQ(dialog.notices.back(), "Tidak dapat mengekspor: Sampel belum tersedia. Buka ulang proyek.");
    EXPECT_FALSE(inBackground->busy());
    EXPECT_TRUE(dialog.controls);
}

TEST_F(BackgroundExporterTest, AnExporterGoneBeforeItsRenderEndsIsNotCalledBack) {
    inBackground->renderExport();
    timers.advance(40);
    const auto statuses = dialog.statuses.size();
    inBackground.reset();
    background.finishWork();  // stops at its first batch
    // Both callbacks outlive the exporter, so neither may touch it. The time that follows lets any
    // timer left behind fire before the statuses are counted again.
    background.done();
    timers.advance(200);
    EXPECT_EQ(dialog.statuses.size(), statuses);
    EXPECT_FALSE(saver.bytes);
}

}  // namespace
}  // namespace tembrel::music
