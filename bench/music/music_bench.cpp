// Music layer figures: the demo export end to end (a process's first,
// cold export apart from the best of three warm ones), an export at the
// model's limits, the demo rendered and encoded to each file format the
// command line writes (against WAV), and (with --live) the live transport's load and
// underruns while the demo plays into a PulseAudio null sink.
// --stems compares the demo's stems (one file per track and the reverb
// return, from one render) with its one WAV, round by round.
// --heaviest renders the heaviest project the model allows (16 tracks, 8
// patterns of 2,048 notes each held to the pattern's end, 240 bpm, a song
// of 32) on 1, 2 and 4 threads: its first SECTIONS sections (default 4)
// with the tail, and with --whole the whole song too; --live ... --heaviest
// plays it live. Other renders use as many threads as the process may.
//
//   bench_music_music_bench [--demo | --limits | --stems]
//   bench_music_music_bench --heaviest [SECTIONS] [--whole] [--threads 1|2|4]
//   bench_music_music_bench --live SECONDS [--heaviest]
//   bench_music_music_bench --write-heaviest FILE.tbq [SECTIONS]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "audio/encode/encode.h"
#include "music/export/encoded.h"
#include "music/export/plan.h"
#include "music/export/render.h"
#include "music/export/stems.h"
#include "music/export/wav.h"
#include "music/transport/playback.h"
#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/model/editor_state.h"
#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "tests/music/limits_project.h"
#include "tests/music/pulse.h"
#include "tests/music/session.h"

using namespace tembrel;
using namespace tembrel::music;

namespace {

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Run {
    double wall, cpu, audio;
    std::size_t bytes;
    std::uint64_t fingerprint = 0;  // FNV-1a of the WAV, where one was made
};

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// sections > 0: only the song's first sections.
Run exportOnce(const Project& project, ExportSource source, int repeats, bool tail, int sections = 0) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    auto plan = exportPlan(project, source, project.patterns[0].id, repeats);
    if (sections > 0 && static_cast<std::size_t>(sections) < plan.list.size()) {
        plan.list.resize(static_cast<std::size_t>(sections));
        plan.seconds = static_cast<double>(sections) * plan.list[0]->length * 60 / project.bpm / 4;
    }
    const double duration = exportDuration(plan, project, tail);
    const auto buffer = renderExportAudio(project, plan, duration, {}, {});
    const auto wav = encodeWav(buffer->getChannelData(0), buffer->getChannelData(1), 44100);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return {wall, cpuSeconds() - c0, duration, wav.size(), fingerprint(wav)};
}

// Render and encode as `tembrel-cli render` does: WAV by the export's own
// writer, the others through FFmpeg at the WAV's level.
Run renderAndEncode(const Project& project, const char* format) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    const auto plan = exportPlan(project, ExportSource::Song, project.patterns[0].id, 4);
    const double duration = exportDuration(plan, project, true);
    std::size_t bytes = 0;
    if (std::strcmp(format, "wav") == 0) {
        const auto buffer = renderExportAudio(project, plan, duration, {}, {});
        bytes = encodeWav(buffer->getChannelData(0), buffer->getChannelData(1), 44100).size();
    } else {
        const auto codec = std::strcmp(format, "flac") == 0  ? audio::EncodeFormat::Flac
                           : std::strcmp(format, "ogg") == 0 ? audio::EncodeFormat::OggVorbis
                                                             : audio::EncodeFormat::Mp3;
        bytes = renderEncoded(project, plan, duration, codec, {}, {}).bytes.size();
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), cpuSeconds() - c0,
            duration, bytes};
}

void report(const char* name, const Run& r) {
    std::printf("%-44s %7.2f s audio  wall %7.3f s (%6.1fx real time)  cpu %7.3f s (%6.1fx)  %zu bytes", name,
                r.audio, r.wall, r.audio / r.wall, r.cpu, r.audio / r.cpu, r.bytes);
    if (r.fingerprint) std::printf("  fnv %016llx", static_cast<unsigned long long>(r.fingerprint));
    std::printf("\n");
}

using Session = test::PlainSession;

struct NullView : test::QuietView {
    void notice(const std::string& t) override { std::printf("notice: %s\n", t.c_str()); }
};

int live(double seconds, bool heaviest) {
    test::PulseNullSink sink;
    if (!sink.ok()) {
        std::printf("live transport: skipped (%s)\n", sink.reason().c_str());
        return 0;
    }
    Session session;
    session.data = heaviest ? test::heaviestProject() : makeProject(true);
    session.state = startEditorState(session.data);
    session.state.mode = PlayMode::Song;
    NullView view;
    ManualTimers timers(16);
    Playback playback(timers, session, view, view, {});
    playback.transport().startPlayback();
    {
        // The output opens off this thread; the timers look in on it.
        const auto opening = std::chrono::steady_clock::now();
        while (playback.transport().isStarting() &&
               std::chrono::steady_clock::now() - opening < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            timers.advance(5);
        }
    }
    auto* ctx = dynamic_cast<audio::AudioContext*>(playback.audio().context());
    if (!ctx || !playback.isPlaying()) {
        std::printf("live transport: skipped (no live output)\n");
        return 0;
    }
    const double c0 = cpuSeconds();
    const auto origin = std::chrono::steady_clock::now();
    const double base = timers.now();
    // The device's pace once the null sink has settled (its first blocks
    // are 2 s): a render that cannot keep up serves fewer frames than the
    // clock asks for, whether or not the back end reports an underrun.
    constexpr double SETTLE_MS = 3000;
    std::uint64_t framesAtSettle = 0;
    double settledMs = -1;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
        if (settledMs < 0 && ms >= SETTLE_MS) {
            settledMs = ms;
            framesAtSettle = ctx->callbackLoad().frames;
        }
        if (ms >= seconds * 1000) {
            if (settledMs >= 0) {
                const double asked = (ms - settledMs) / 1000 * ctx->sampleRate();
                const double served = static_cast<double>(ctx->callbackLoad().frames - framesAtSettle);
                std::printf("device pace after the first %.0f s: %.1f %% of the frames the clock asked for "
                            "(%.2f s short)\n",
                            SETTLE_MS / 1000, 100 * served / asked, std::max(0.0, asked - served) / ctx->sampleRate());
            }
            break;
        }
        timers.advance(base + ms - timers.now());
    }
    const double cpu = cpuSeconds() - c0;
    playback.stopPlayback();
    // All of the process's work (audio callback, scheduler, frames) as a
    // share of the time that passed: an upper bound of the callback's share
    // of its budget.
    std::printf("live transport: %.0f s of the %s song at %.0f Hz, %u-frame buffers: cpu %.1f %% of real time, "
                "%llu underruns\n",
                seconds, heaviest ? "heaviest" : "demo", ctx->sampleRate(), ctx->bufferFrames(), 100 * cpu / seconds,
                static_cast<unsigned long long>(ctx->underrunCount()));
    // The callback alone: time spent rendering against the audio it handed over.
    const auto load = ctx->callbackLoad();
    if (load.calls > 0) {
        const double budget = static_cast<double>(load.frames) / ctx->sampleRate();
        const double perCall = budget / static_cast<double>(load.calls);
        std::printf("audio callback: %llu calls, %.2f %% of its time budget on average, longest call %.3f ms "
                    "(%.1f %% of one buffer's %.3f ms)\n",
                    static_cast<unsigned long long>(load.calls), 100 * load.busySeconds / budget,
                    1000 * load.longestSeconds, 100 * load.longestSeconds / perCall, 1000 * perCall);
    }
    return 0;
}

}  // namespace

int heaviest(int sections, bool whole, int onlyThreads) {
    const Project p = test::heaviestProject();
    // Legal: it reads back from a project file unchanged (but for note ids
    // made unique).
    Project back = readProjectText(writeProjectJson(p)).project;
    for (std::size_t i = 0; i < back.patterns.size() && i < p.patterns.size(); ++i)
        for (std::size_t t = 0; t < back.patterns[i].notes.size() && t < p.patterns[i].notes.size(); ++t)
            for (std::size_t k = 0; k < back.patterns[i].notes[t].notes.size() && k < p.patterns[i].notes[t].notes.size(); ++k)
                back.patterns[i].notes[t].notes[k].id = p.patterns[i].notes[t].notes[k].id;
    if (!(back == p)) {
        std::printf("the heaviest project does not read back as itself\n");
        return 1;
    }
    for (int threads : {1, 2, 4}) {
        if (onlyThreads > 0 && threads != onlyThreads) continue;
        setExportRenderThreads(threads);
        char name[96];
        std::snprintf(name, sizeof name, "heaviest, first %d sections, %d thread%s", sections, threads,
                      threads > 1 ? "s" : "");
        report(name, exportOnce(p, ExportSource::Song, 1, true, sections));
        if (whole) {
            std::snprintf(name, sizeof name, "heaviest, whole song, %d thread%s", threads, threads > 1 ? "s" : "");
            report(name, exportOnce(p, ExportSource::Song, 1, true));
        }
    }
    return 0;
}

// The demo's stems as `render --stems` makes them, WAV bytes in memory, each
// round beside the export's one WAV; the ratio of the two per round and of
// the best of each.
int stems(int rounds) {
    struct Bytes : StemSink {
        Bytes(std::size_t n, std::size_t frames) : files(n) {
            for (auto& f : files) f.reserve(frames * 4);
        }
        void frames(std::size_t stem, std::span<const std::int16_t> interleaved) override {
            auto& f = files[stem];
            const std::size_t at = f.size();
            f.resize(at + 2 * interleaved.size());
            std::memcpy(f.data() + at, interleaved.data(), 2 * interleaved.size());  // little-endian
        }
        void restart() override {
            for (auto& f : files) f.clear();
        }
        std::vector<std::vector<std::uint8_t>> files;
    };
    const Project demo = makeProject(true);
    exportOnce(demo, ExportSource::Song, 4, true);  // the process's one-time costs
    Run bestWav{1e9, 1e9, 0, 0}, bestStems{1e9, 1e9, 0, 0};
    double lowest = 1e9, highest = 0;
    for (int round = 0; round < rounds; ++round) {
        const Run wav = exportOnce(demo, ExportSource::Song, 4, true);
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        const auto plan = exportPlan(demo, ExportSource::Song, demo.patterns[0].id, 4);
        const double duration = exportDuration(plan, demo, true);
        const auto sources = stemSources(demo);
        Bytes sink(sources.size(), static_cast<std::size_t>(exportFrames(duration)));
        renderStems(demo, plan, duration, sources, {}, {}, sink);
        std::size_t bytes = 0;
        for (const auto& f : sink.files) bytes += WAV_HEADER_BYTES + f.size();
        const Run st{std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), cpuSeconds() - c0,
                     duration, bytes};
        const double ratio = st.wall / wav.wall;
        std::printf("round %d: one WAV %.3f s, %zu stems %.3f s: %.2fx\n", round + 1, wav.wall, sources.size(), st.wall,
                    ratio);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        if (wav.wall < bestWav.wall) bestWav = wav;
        if (st.wall < bestStems.wall) bestStems = st;
    }
    report("demo export (song, 4 repeats, tail), best", bestWav);
    report("demo stems (7 files, one render), best", bestStems);
    std::printf("stems against one WAV: best %.2fx wall, %.2fx cpu; rounds %.2fx to %.2fx\n",
                bestStems.wall / bestWav.wall, bestStems.cpu / bestWav.cpu, lowest, highest);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--stems") == 0) return stems(7);
    if (argc >= 3 && std::strcmp(argv[1], "--live") == 0)
        return live(std::atof(argv[2]), argc == 4 && std::strcmp(argv[3], "--heaviest") == 0);
    if (argc == 2 && std::strcmp(argv[1], "--limits") == 0) {
        // For a profiler: the limits export alone.
        report("limits export (16 tracks, 2048 notes, 240 bpm)",
               exportOnce(test::limitsProject(), ExportSource::Song, 1, true));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--write-heaviest") == 0) {
        // For `tembrel-cli render` (this build's or another's) as a whole
        // process: the heaviest project with its song cut to SECTIONS.
        Project p = test::heaviestProject();
        if (argc >= 4) p.song.resize(std::clamp<std::size_t>(std::strtoul(argv[3], nullptr, 10), 1, p.song.size()));
        std::FILE* f = std::fopen(argv[2], "wb");
        const std::string text = writeProjectJson(p);
        const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f) std::fclose(f);
        std::printf("%s %s (%zu sections)\n", ok ? "wrote" : "could not write", argv[2], p.song.size());
        return ok ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--heaviest") == 0) {
        int sections = 4, threads = 0;
        bool whole = false;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--whole") == 0) whole = true;
            else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
            else sections = std::atoi(argv[i]);
        }
        return heaviest(sections, whole, threads);
    }
    const Project demo = makeProject(true);
    // The first export of a process also builds what every later one reuses
    // (oscillator wavetables, noise and reverb impulse buffers): a user's
    // first export pays that, so it is reported on its own.
    const Run cold = exportOnce(demo, ExportSource::Song, 4, true);
    report("demo export (song, 4 repeats, tail), first", cold);
    Run best{1e9, 1e9, 0, 0};
    for (int i = 0; i < 3; ++i) {
        Run r = exportOnce(demo, ExportSource::Song, 4, true);
        if (r.wall < best.wall) best = r;
    }
    report("demo export (song, 4 repeats, tail), best of 3", best);
    std::printf("first export's one-time cost: %.3f s wall, %.3f s cpu\n", cold.wall - best.wall, cold.cpu - best.cpu);
    // For a profiler: the demo export alone.
    if (argc == 2 && std::strcmp(argv[1], "--demo") == 0) return 0;
    report("limits export (16 tracks, 2048 notes, 240 bpm)", exportOnce(test::limitsProject(), ExportSource::Song, 1, true));

    // Rounds interleave the formats, so a busy spell on the machine does
    // not land on one format alone; each keeps its best round.
    const char* const formats[] = {"wav", "flac", "mp3", "ogg"};
    Run encoded[4];
    for (auto& r : encoded) r = Run{1e9, 1e9, 0, 0};
    for (int round = 0; round < 3; ++round)
        for (int f = 0; f < 4; ++f) {
            const Run r = renderAndEncode(demo, formats[f]);
            if (r.wall < encoded[f].wall) encoded[f] = r;
        }
    for (int f = 0; f < 4; ++f) {
        const std::string name = std::string("demo render + encode to ") + formats[f] + ", best of 3";
        report(name.c_str(), encoded[f]);
        std::printf("%-44s wall %.2fx WAV, cpu %.2fx WAV\n", "", encoded[f].wall / encoded[0].wall,
                    encoded[f].cpu / encoded[0].cpu);
    }
    return stems(3);
}
