// One sitting at the composer, driven from outside the program: every click,
// drag and key below goes through an X server (Xvfb) by xdotool, the sound
// through a PulseAudio null sink that is recorded. The program is the one
// `tembrel` runs, started in this process so the steps can find where each
// control is on the screen and read what the window shows.
//
// Start on an empty data folder, make a beat on the step grid, write a
// melody in the piano roll, import a recording as a melodic sample onto a
// new track, play four seconds, save the project, load the demo, open the
// saved file, export a WAV. Each check prints one line; TEMBREL_SHOTS=<folder>
// also keeps a picture of the screen at each.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "composer/format/project_file.h"
#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "music/export/plan.h"
#include "tests/music/pulse.h"
#include "tests/host/support/virtual_screen.h"
#include "tests/support/ci_skip.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/page.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::app {
namespace {

using tembrel::testing::VirtualScreen;

void report(const std::string& check, const std::string& detail) {
    std::printf("[session] %-44s %s\n", check.c_str(), detail.c_str());
    std::fflush(stdout);
}

// 0.4 s of 440 Hz that starts at once and fades, as 16-bit mono.
void writeTone(const QString& path) {
    const int rate = 44100, frames = rate * 2 / 5;
    std::vector<std::int16_t> pcm(frames);
    for (int i = 0; i < frames; ++i)
        pcm[i] = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 440 * i / rate) * (1.0 - double(i) / frames));
    auto le32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream out(path.toStdString(), std::ios::binary);
    const std::uint32_t bytes = frames * 2;
    out.write("RIFF", 4), le32(out, 36 + bytes), out.write("WAVEfmt ", 8), le32(out, 16), le16(out, 1), le16(out, 1);
    le32(out, rate), le32(out, rate * 2), le16(out, 2), le16(out, 16), out.write("data", 4), le32(out, bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// Frames in a 16-bit stereo WAV's data chunk; -1 when there is none.
long long wavFrames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = qFromLittleEndian<std::uint32_t>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") return size / 4;
        at += 8 + size + (size & 1);
    }
    return -1;
}

// Times (s) where the level jumps well above the 10-40 ms before it.
std::vector<double> onsets(const std::vector<float>& pcm, std::size_t from) {
    constexpr int HOP = 64, RATE = 44100;
    std::vector<float> env;
    for (std::size_t at = from; at + HOP <= pcm.size(); at += HOP) {
        float peak = 0;
        for (int i = 0; i < HOP; ++i) peak = std::max(peak, std::fabs(pcm[at + i]));
        env.push_back(peak);
    }
    const float loudest = env.empty() ? 0 : *std::max_element(env.begin(), env.end());
    std::vector<double> found;
    std::size_t last = 0;
    for (std::size_t i = 30; i < env.size(); ++i) {
        const float before = *std::max_element(env.begin() + static_cast<long>(i) - 30, env.begin() + static_cast<long>(i) - 7);
        if (env[i] < 0.2f * loudest || env[i] < 3 * before) continue;
        if (!found.empty() && i - last < 80 * RATE / 1000 / HOP) continue;
        found.push_back(static_cast<double>(i) * HOP / RATE);
        last = i;
    }
    return found;
}

// How one take of the beat sounded: onsets on the quarters of 100 bpm
// (0.15 s a step), each gap between two of them measured against the grid.
// A sound server that runs dry under a loaded machine plays silence and
// delays everything after it: a gap longer than the grid by more than the
// tolerance is such a dropout, counted apart; a shorter one, a note early,
// is a fault.
struct Take {
    double peak = 0, worst = 1;
    std::size_t onsets = 0, quarters = 0, dropouts = 0;
    bool offBeat = false;
    std::string gaps;
    bool clean() const { return peak > 0.05 && onsets >= 6 && quarters >= 6 && !offBeat && worst <= 0.010; }
};
Take judge(const std::vector<float>& pcm, std::size_t from) {
    Take take;
    for (std::size_t i = from; i < pcm.size(); ++i) take.peak = std::max(take.peak, double(std::fabs(pcm[i])));
    const std::vector<double> found = onsets(pcm, from);
    take.onsets = found.size();
    if (found.empty()) return take;
    std::set<long> quarters{0};
    take.worst = 0;
    long step = 0;
    for (std::size_t i = 1; i < found.size(); ++i) {
        const double gap = found[i] - found[i - 1];
        const long steps = std::lround(gap / 0.15);
        const double off = gap - steps * 0.15;
        step += steps;
        take.offBeat = take.offBeat || steps % 4 != 0;
        quarters.insert(step / 4);
        take.gaps += " " + std::to_string(std::lround(off * 1000));
        if (off > 0.010)
            ++take.dropouts;
        else
            take.worst = std::max(take.worst, std::fabs(off));
    }
    take.quarters = quarters.size();
    return take;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid() && files_.isValid());
        if (std::system("command -v xdotool >/dev/null && command -v Xvfb >/dev/null") != 0)
            TEMBREL_SKIP("xdotool or Xvfb is not installed");
        if (screen_.display().empty()) TEMBREL_SKIP("Xvfb did not start");
        if (!sink_.ok()) TEMBREL_SKIP("no PulseAudio null sink: " + sink_.reason());
        qputenv("DISPLAY", QByteArray::fromStdString(screen_.display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        qputenv("HOME", data_.path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("LANGUAGE", "en");
        qputenv("TEMBREL_REDUCED_MOTION", "1");
        ready_ = true;
    }

    // xdotool against our display; the event loop keeps running meanwhile.
    void xdo(const QStringList& args) {
        QProcess p;
        p.start("xdotool", args);
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) << args.join(' ').toStdString();
        ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        QTest::qWait(60);
    }
    QStringList at(QPoint global) { return {QString::number(global.x()), QString::number(global.y())}; }
    void click(QWidget* w, std::optional<QPoint> local = {}) {
        ASSERT_TRUE(w);
        page_->ensureShown(w);
        QTest::qWait(30);
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        xdo(QStringList{"mousemove", "--sync"} + at(w->mapToGlobal(local.value_or(w->rect().center()))) +
            QStringList{"click", "1"});
    }
    void drag(QWidget* w, QPoint from, QPoint to) {
        xdo(QStringList{"mousemove", "--sync"} + at(w->mapToGlobal(from)) + QStringList{"mousedown", "1"});
        for (int i = 1; i <= 4; ++i)
            xdo(QStringList{"mousemove", "--sync"} + at(w->mapToGlobal(from + (to - from) * i / 4)));
        xdo({"mouseup", "1"});
    }
    void key(const QString& keys) { xdo({"key", keys}); }

    // Answers a file dialog the way a person does: the name field, the path
    // typed, Return.
    void answerFileDialog(const char* name, const QString& path) {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = name ? window_->findChild<QFileDialog*>(name) : window_->findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        }, 5000)) << "no file dialog " << (name ? name : "");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(field);
        xdo(QStringList{"mousemove", "--sync"} + at(field->mapToGlobal(field->rect().center())) + QStringList{"click", "1"});
        key("ctrl+a");
        xdo({"type", "--delay", "4", path});
        QTest::qWait(100);
        ASSERT_EQ(field->text(), path) << "the typed path reached the dialog";
        key("Return");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->findChild<QFileDialog*>(name); }, 5000));
    }
    void confirm() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_->confirmDialog->isOpen(); }, 3000)) << "no question asked";
        click(page_->confirmDialog->continueButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->confirmDialog->isOpen(); }, 3000));
    }
    void shot(const char* name) {
        const QString folder = qEnvironmentVariable("TEMBREL_SHOTS");
        if (folder.isEmpty()) return;
        QTest::qWait(100);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/session-" + name + ".png");
    }
    QString label(const char* id) { return page_->findChild<QLabel*>(id)->text(); }

    const ui::SequenceTrack& row(int index) { return page_->sequence->data().tracks.at(index); }
    void clickStep(int track, int step) {
        ui::SequenceView* view = page_->sequence;
        const ui::StepKey cell{row(track).id, step};
        QRect rect = view->cellRect(cell);
        if (rect.isEmpty()) {
            view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + view->viewport()->width() / 2);
            QTest::qWait(30);
            rect = view->cellRect(cell);
        }
        ASSERT_FALSE(rect.isEmpty()) << "step " << step << " is on screen";
        page_->ensureShown(view);
        QTest::qWait(30);
        xdo(QStringList{"mousemove", "--sync"} + at(view->mapToGlobal(rect.center())) + QStringList{"click", "1"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return row(track).on.at(step); }, 2000)) << "step " << step << " lit";
    }
    // The middle of a step's column on a pitch's row, in the grid's
    // coordinates, scrolled into view.
    QPoint noteAt(int step, int pitch) {
        ui::PianoRoll* roll = page_->piano;
        page_->ensureShown(roll);
        for (int i = 0; i < 3; ++i) {
            const QRect key = roll->keyRect(pitch);
            const int mid = roll->viewport()->geometry().center().y();
            if (std::abs(key.center().y() - mid) < roll->viewport()->height() / 3) break;
            roll->verticalScrollBar()->setValue(roll->verticalScrollBar()->value() + key.center().y() - mid);
            QTest::qWait(30);
        }
        ui::PianoGrid* grid = roll->grid();
        const double unit = static_cast<double>(grid->width()) / roll->data().length;
        const int y = grid->mapFrom(roll, roll->keyRect(pitch).center()).y();
        return QPoint(static_cast<int>(std::lround((step + 0.5) * unit)), y);
    }
    void selectTrack(int index) {
        QPushButton* select = nullptr;
        for (QPushButton* b : page_->sequence->findChildren<QPushButton*>())
            if (b->property("dataSelect").toString().toStdString() == row(index).id) select = b;
        click(select);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row(index).selected; }, 2000));
    }

    bool ready_ = false;
    QTemporaryDir data_, files_;
    VirtualScreen screen_;
    music::test::PulseNullSink sink_;
    MainWindow* window_ = nullptr;
    ui::Page* page_ = nullptr;
};

TEST_F(Session, APersonMakesSavesReopensAndExportsASong) {
    if (!ready_) return;
    const QString tone = files_.filePath("tone.wav"), saved = files_.filePath("beat.tbq"),
                  exported = files_.filePath("beat.wav");
    writeTone(tone);
    ASSERT_TRUE(sink_.startRecording());
    ASSERT_TRUE(sink_.waitForRecorder()) << "the recorder received nothing";

    Take take;
    long long planned = 0;
    int argc = 1;
    char name[] = "tembrel";
    char* argv[] = {name, nullptr};
    const int code = runHost(argc, argv, {.windowShown = [&](MainWindow& window) {
        window_ = &window;
        page_ = window.findChild<ui::Page*>("page");
        ASSERT_TRUE(page_);
        auto close = qScopeGuard([&] { QTimer::singleShot(0, &window, [&window] { window.close(); }); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        report("window shown", std::to_string(window.width()) + " x " + std::to_string(window.height()) + " on " +
                                   screen_.display());
        EXPECT_EQ(page_->projectName->text(), "Midnight sketches") << "an empty data folder starts on the demo";

        click(page_->newProject);
        confirm();
        ASSERT_EQ(page_->sequence->data().tracks.size(), 6u);
        report("new project", label("project-stats").toStdString());

        // The beat: kick on the bar's quarters, snare between them.
        for (int s : {0, 8, 16, 24}) clickStep(0, s);
        for (int s : {4, 12, 20, 28}) clickStep(1, s);
        report("beat on the step grid", "kick 1 5 9 13 3.1…, snare between");
        shot("beat");

        // The melody: two clicks, then a note created and dragged two steps on.
        selectTrack(3);
        ui::PianoGrid* grid = page_->piano->grid();
        click(grid, noteAt(0, 60));
        click(grid, noteAt(8, 64));
        drag(grid, noteAt(14, 67), noteAt(16, 67));
        ASSERT_EQ(page_->piano->data().notes.size(), 3u);
        report("melody in the piano roll", "3 notes");
        shot("melody");

        // The recording, as a melodic sample, on a new track.
        click(page_->importAudio->isVisible() ? page_->importAudio : page_->importAudioMobile);
        ASSERT_TRUE(page_->sampleDialog->isOpen());
        QComboBox* mode = page_->sampleDialog->mode();
        click(mode);
        key("Down");
        key("Return");
        ASSERT_EQ(mode->currentData().toString(), "melodic");
        click(page_->sampleDialog->choose());
        answerFileDialog("audio-files", tone);
        QPushButton* addSample = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QPushButton* b : page_->findChildren<QPushButton*>())
                if (b->property("dataAdd").toString().startsWith("sample")) addSample = b;
            return addSample != nullptr;
        }, 10000)) << "the sample reached the library";
        QLabel* status = page_->sampleDialog->status();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().endsWith(QChar(0x2026)); }, 5000));
        report("import", status->text().toStdString());
        shot("import");
        key("Escape");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->sampleDialog->isOpen(); }, 2000));
        click(addSample);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_->sequence->data().tracks.size() == 7; }, 2000));
        selectTrack(6);
        click(page_->piano->grid(), noteAt(4, 60));
        click(page_->piano->grid(), noteAt(20, 60));
        report("sample track", row(6).name.toStdString() + ", 2 notes");
        shot("sample-track");

        // Four seconds of playback, after the previews have died away;
        // played again (three takes at most) while the sound server drops
        // out, and each take reported.
        QTest::qWait(2000);
        xdo(QStringList{"mousemove", "--sync"} + at(page_->sequence->mapToGlobal(QPoint(4, 4))));
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const std::size_t from = sink_.recordedBytes() / 4;
            key("space");
            QTest::qWait(4000);
            key("Escape");
            EXPECT_EQ(page_->play->accessibleName(), "Play");
            QTest::qWait(600);  // the recorder catches up
            take = judge(sink_.recordedSoFar(), from > 13230 ? from - 13230 : 0);  // from 0.3 s before the key
            report("take " + std::to_string(attempt),
                   "peak " + std::to_string(take.peak) + ", " + std::to_string(take.onsets) +
                       " onsets, gaps off the grid by (ms)" + take.gaps + ", " + std::to_string(take.dropouts) +
                       " dropouts");
            if (take.clean() && take.dropouts == 0) break;
        }

        // Saved as a file.
        click(page_->saveProject);
        answerFileDialog("save-dialog", saved);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, 5000));
        report("saved", page_->toast->text().toStdString());

        click(page_->demoLoad);
        confirm();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_->projectName->text() == "Midnight sketches"; }, 3000));
        report("demo loaded", label("project-stats").toStdString());

        click(page_->openProject);
        answerFileDialog("project-file", saved);
        confirm();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_->sequence->data().tracks.size() == 7; }, 5000));
        report("saved file opened", page_->toast->text().toStdString() + ", " + label("project-stats").toStdString());
        shot("opened");

        click(page_->exportOpen);
        ui::ExportDialogWidget* dialog = page_->exportDialog;
        ASSERT_TRUE(dialog->isOpen());
        const ProjectFileContents file = readProjectFile(saved.toStdString());
        const auto source = dialog->source()->currentData().toString() == "song" ? music::ExportSource::Song
                                                                                   : music::ExportSource::Pattern;
        const music::ExportPlan plan =
            music::exportPlan(file.project, source, file.project.patterns.front().id, dialog->repeat()->value());
        planned = music::exportFrames(music::exportDuration(plan, file.project, dialog->tail()->isChecked()));
        report("export estimate", dialog->estimate()->text().toStdString());
        shot("export");
        click(dialog->render());
        answerFileDialog("save-dialog", exported);
        // Done when the file is there and the dialog takes a new export.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(exported) && dialog->render()->isEnabled(); }, 20000));
        report("exported", dialog->status()->text().toStdString());
        shot("exported");
        key("Escape");
    }});
    EXPECT_EQ(code, 0);

    // What was heard: the beat's quarters, on time.
    sink_.stopRecording();
    report("onsets on the beat", "worst " + std::to_string(std::lround(take.worst * 1000)) + " ms off, " +
                                     std::to_string(take.quarters) + " quarters, " + std::to_string(take.dropouts) +
                                     " dropouts of the sound server");
    EXPECT_GT(take.peak, 0.05);
    EXPECT_GE(take.onsets, 6u) << "the quarters of four seconds";
    EXPECT_GE(take.quarters, 6u);
    EXPECT_FALSE(take.offBeat) << "an onset off the beat";
    EXPECT_LE(take.worst, 0.010);

    // The saved file: valid, with the beat, the melody and the sample.
    QProcess cli;
    cli.start(TEMBREL_CLI, {"validate", saved});
    ASSERT_TRUE(cli.waitForFinished(30000));
    report("tembrel-cli validate", "exit " + std::to_string(cli.exitCode()) + ", " +
                                       std::to_string(cli.readAllStandardOutput().size()) + " bytes of project");
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const ProjectFileContents file = readProjectFile(saved.toStdString());
    const Project& p = file.project;
    ASSERT_EQ(p.tracks.size(), 7u);
    ASSERT_EQ(p.samples.size(), 1u);
    EXPECT_EQ(p.tracks[6].type, p.samples[0].id);
    ASSERT_TRUE(file.samples.at(0).data.has_value() && !file.samples[0].data->empty()) << "the file carries the audio";
    auto notes = [&](int track) {
        std::vector<std::pair<int, int>> out;
        for (const Note& n : *p.patterns[0].find(p.tracks[track].id)) out.emplace_back(n.step, n.pitch);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Notes = std::vector<std::pair<int, int>>;
    auto steps = [&](int track) {
        std::vector<int> out;
        for (auto [step, pitch] : notes(track)) out.push_back(step);
        return out;
    };
    EXPECT_EQ(steps(0), (std::vector<int>{0, 8, 16, 24}));
    EXPECT_EQ(steps(1), (std::vector<int>{4, 12, 20, 28}));
    EXPECT_EQ(notes(3), (Notes{{0, 60}, {8, 64}, {16, 67}}));
    EXPECT_EQ(notes(6), (Notes{{4, 60}, {20, 60}}));
    report("saved file holds", "beat, melody, sample track");

    // The export: as long as its plan.
    const long long frames = wavFrames(exported);
    report("exported WAV", std::to_string(frames) + " frames, plan " + std::to_string(planned));
    EXPECT_EQ(frames, planned);
}

}  // namespace
}  // namespace tembrel::app
