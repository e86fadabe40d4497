// `tembrel-cli render` of a one-step project (the blank project with one
// kick on its first step, reverb tail included) as a whole process: wall
// time, and where it goes. Each figure is the min and median of fresh
// processes:
//   bare exec        /bin/true: fork, exec and wait, what any program costs
//   program start    tembrel-cli --version: exec, dynamic loading, static
//                    initialisation and exit, no work
//   render           tembrel-cli render one.tbq --out one.wav --quiet, with
//                    FFTW's plans from the user's cache folder (after the
//                    first run), and with an empty cache folder each time
//   phases           the render's steps timed inside a fresh process of this
//                    program (--phases): open the file, the reverb's impulse,
//                    the rest of the graph (the convolver's transforms and
//                    kernel spectra, the first voices), render, WAV, write
// and what the dynamic loader reports for tembrel-cli (LD_DEBUG=statistics).
//   bench_tools_one_step_render [--runs N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/engine/engine.h"
#include "base/atomic_file.h"
#include "composer/files/headless.h"
#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "music/export/plan.h"
#include "music/export/render.h"
#include "music/export/wav.h"
#include "music/mixer/graph.h"
#include "music/mixer/sample_buffers.h"
#include "music/samples/platform_decoder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The blank project with one note: pattern A of 16 steps, a kick on step 1.
tembrel::Project oneStepProject() {
    tembrel::Project project = tembrel::makeProject(false);
    project.patterns.resize(1);
    tembrel::Pattern& pattern = project.patterns.front();
    pattern.length = 16;
    for (auto& list : pattern.notes) list.notes.clear();
    pattern.notes.front().notes.push_back(tembrel::makeNote(0, 36, 1, 0.9));
    project.song = {pattern.id};
    return project;
}

// Runs the program with its output to `out` (or nowhere); answers the wall
// time in ms, or -1 when it failed.
double timed(const std::vector<std::string>& args, const char* out = "/dev/null",
             const std::vector<std::string>& extraEnv = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Figures {
    std::vector<double> values;
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double median() const {
        std::vector<double> v(values);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

constexpr std::array PHASES{"open", "impulse", "graph", "render", "wav", "write"};

// The render's steps, as tembrel-cli does them, timed in this fresh process.
int phases(const char* project, const char* out) {
    using namespace tembrel;
    std::array<double, PHASES.size()> ms{};
    auto lap = [&ms, start = Clock::now()](std::size_t phase) mutable {
        ms[phase] = msSince(start);
        start = Clock::now();
    };
    SampleLibrary library;
    MemoryStore store;
    auto decoder = makePlatformDecoder();
    const Project p = openProjectFileHeadless(project, library, store, decoder.get());
    lap(0);
    music::impulseBuffer(music::EXPORT_RATE);
    lap(1);
    const auto plan = music::exportPlan(p, music::ExportSource::Song, p.patterns.front().id, 1);
    const double duration = music::exportDuration(plan, p, true);
    const auto samples = music::sampleBufferLookup(library, [&p]() -> const Project& { return p; });
    bool graphBuilt = false;
    const auto buffer = music::renderExportAudio(p, plan, duration,
                                                 [&](std::string_view, double) {
                                                     if (!graphBuilt) lap(2);
                                                     graphBuilt = true;
                                                 },
                                                 samples);
    lap(3);
    const auto wav = music::encodeWav(buffer->getChannelData(0), buffer->getChannelData(1),
                               static_cast<int>(buffer->sampleRate()));
    lap(4);
    if (auto error = writeFileAtomically(out, std::as_bytes(std::span(wav)))) {
        std::fprintf(stderr, "%s\n", error->message().c_str());
        return 1;
    }
    lap(5);
    for (double v : ms) std::printf("%.3f ", v);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--phases") == 0) return phases(argv[2], argv[3]);
    int runs = 15;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

    const fs::path dir = fs::temp_directory_path() / ("tembrel-one-step-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string project = (dir / "one.tbq").string(), wav = (dir / "one.wav").string();
    const std::string text = tembrel::writeProjectJson(oneStepProject());
    if (auto error = tembrel::writeFileAtomically(project, std::as_bytes(std::span(text)))) {
        std::fprintf(stderr, "%s\n", error->message().c_str());
        return 1;
    }
    const std::string cli = TEMBREL_CLI;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string phaseOut = (dir / "phases.txt").string();

    Figures bare, start, render, fresh;
    std::vector<Figures> phase(PHASES.size());
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so a burst of load elsewhere touches every figure alike.
        const double b = timed({"/bin/true"});
        const double s = timed({cli, "--version"});
        const double r = timed({cli, "render", project, "--out", wav, "--quiet"});
        const fs::path emptyCache = dir / ("cache-" + std::to_string(i));
        const double f = timed({cli, "render", project, "--out", wav, "--quiet"}, "/dev/null",
                               {"XDG_CACHE_HOME=" + emptyCache.string()});
        const double p = timed({self, "--phases", project, wav}, phaseOut.c_str());
        if (b < 0 || s < 0 || r < 0 || f < 0 || p < 0) {
            std::fprintf(stderr, "a run failed:\n%s\n", readText(phaseOut).c_str());
            fs::remove_all(dir);
            return 1;
        }
        bare.values.push_back(b);
        start.values.push_back(s);
        render.values.push_back(r);
        fresh.values.push_back(f);
        std::istringstream fields(readText(phaseOut));
        for (auto& f : phase) {
            double v = 0;
            fields >> v;
            f.values.push_back(v);
        }
    }
    const std::string loaderLog = (dir / "loader.txt").string();
    timed({cli, "--version"}, loaderLog.c_str(), {"LD_DEBUG=statistics"});
    timed({cli, "--version"}, (dir / "objects.txt").c_str(), {"LD_TRACE_LOADED_OBJECTS=1"});
    const std::string objects = readText(dir / "objects.txt");
    std::istringstream loader(readText(loaderLog));
    fs::remove_all(dir);

    std::printf("one-step project, tembrel-cli render as a whole process, %d runs: min / median ms\n", runs);
    std::printf("  render, whole process  %7.1f / %7.1f\n", render.min(), render.median());
    std::printf("    no FFT plans cached  %7.1f / %7.1f   (an empty cache folder)\n", fresh.min(), fresh.median());
    std::printf("  program start and exit %7.1f / %7.1f   (tembrel-cli --version)\n", start.min(), start.median());
    std::printf("  bare exec              %7.1f / %7.1f   (/bin/true)\n", bare.min(), bare.median());
    std::printf("  in-process phases:\n");
    double sum = 0;
    for (std::size_t i = 0; i < PHASES.size(); ++i) {
        std::printf("    %-8s             %7.1f / %7.1f\n", PHASES[i], phase[i].min(), phase[i].median());
        sum += phase[i].median();
    }
    std::printf("    sum of medians                 %7.1f\n", sum);
    std::printf("  tembrel-cli's dynamic loading: %ld shared objects;",
                static_cast<long>(std::count(objects.begin(), objects.end(), '\n')));
    for (std::string line; std::getline(loader, line);) {
        for (const char* key : {"total startup time in dynamic loader:", "number of relocations:",
                                "number of relative relocations:"}) {
            const auto at = line.find(key);
            if (at != std::string::npos && line.find("final") == std::string::npos)
                std::printf(" %s", line.substr(at).c_str());
        }
    }
    std::printf("\n");
    return 0;
}
