// The offline export: batches, suspensions, the demo's figures, failures.

#include <gtest/gtest.h>

#include <cstdint>

#include "music/export/encoded.h"
#include "music/export/render.h"
#include "music/export/wav.h"
#include "music/mixer/timing.h"
#include "composer/model/factory.h"
#include "base/error.h"
#include "limits_project.h"
#include "signal.h"

namespace tembrel::music {
namespace {

using namespace test;
constexpr double RATE = 44100;

TEST(ExportRender, TheDemoSongFourTimesWithItsTail) {
    const Project demo = makeProject(true);
    const auto plan = exportPlan(demo, ExportSource::Song, demo.patterns[0].id, 4);
    const double duration = exportDuration(plan, demo, true);
    std::vector<double> fractions;
    const auto buffer = renderExportAudio(demo, plan, duration,
                                          [&](std::string_view stage, double f) {
                                              EXPECT_EQ(stage, "render");
                                              fractions.push_back(f);
                                          },
                                          {});
    ASSERT_EQ(buffer->length(), 3497130u);
    ASSERT_EQ(buffer->numberOfChannels(), 2);
    EXPECT_EQ(buffer->sampleRate(), 44100.f);
    // Progress: 0 first, rising once per batch (27 batches of ~2.97 s), 1 last.
    ASSERT_GE(fractions.size(), 27u);
    EXPECT_EQ(fractions.front(), 0);
    EXPECT_EQ(fractions.back(), 1);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    const auto wav = encodeWav(buffer->getChannelData(0), buffer->getChannelData(1), 44100);
    EXPECT_EQ(wav.size(), 13988564u);

    // Sound everywhere the song plays, finite and below clipping, and the
    // tail dies away after the last step.
    for (int c = 0; c < 2; ++c) {
        const auto ch = buffer->getChannelData(c);
        EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_LT(peak(ch), 0.98);
        for (double t = 0; t < 76.5; t += 0.5) ASSERT_GT(rms(ch, RATE, t, t + 0.5), 0.005) << "silent at " << t;
        EXPECT_LT(rms(ch, RATE, 78.5, 79.3), rms(ch, RATE, 70, 76.8) / 20);
    }
    // Both halves of the song sound alike: every 19.2 s the music repeats,
    // across batch boundaries, with reverb and compressor running on.
    EXPECT_NEAR(rms(buffer->getChannelData(0), RATE, 20, 38), rms(buffer->getChannelData(0), RATE, 39.2, 57.2), 0.01);
}

TEST(ExportRender, VoicesAfterABatchBoundarySoundOnTime) {
    // One kick on step 0 of each of 8 one-bar patterns at 100 bpm: 2.4 s
    // apart, so the second and later ones are made batch by batch.
    Project p;
    p.bpm = 100;
    p.swing = 0;
    p.tracks = {Track{"k", "kick", "Kick", 0.7, 0, 0, false, false}};
    Pattern a;
    a.id = "A";
    a.length = 16;
    a.notes = {{"k", {Note{"n", 0, 36, 1, 0.9}}}};
    p.patterns = {a};
    p.song = {"A"};
    const auto plan = exportPlan(p, ExportSource::Song, "A", 8);
    const double duration = exportDuration(plan, p, false);
    ASSERT_NEAR(duration, 19.2, 1e-9);
    const auto r = renderExportAudio(p, plan, duration, {}, {});
    const auto left = r->getChannelData(0);
    for (int i = 0; i < 8; ++i) {
        const double t = i * 2.4;
        EXPECT_GT(peak(left, RATE, t, t + 0.05), 0.05) << "kick " << i;
        EXPECT_LT(peak(left, RATE, t - 0.02, t), 0.01) << "nothing before kick " << i;
    }
}

TEST(ExportRender, AMissingSampleFailsTheExport) {
    Project p = makeProject(false);
    p.samples = {SampleInfo{"sample_a", "A", "a.wav", "audio/wav", 10, 1, 60, true}};
    p.tracks[0].type = "sample_a";
    p.patterns[0].notes[0].notes = {Note{"n", 20, 60, 1, 0.9}};
    const auto plan = exportPlan(p, ExportSource::Pattern, p.patterns[0].id, 2);
    const double duration = exportDuration(plan, p, true);
    // The note is 3 s in, past the first batch: an encoder alongside has
    // frames in hand when the render fails, and must let go of them.
    const std::function<void()> exports[] = {
        [&] { renderExportAudio(p, plan, duration, {}, {}); },
        [&] { renderEncoded(p, plan, duration, audio::EncodeFormat::Mp3, {}, {}); },
    };
    for (const auto& run : exports) {
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "Sampel belum tersedia. Buka ulang proyek.");
        }
    }
}

// People diff and cache renders: the same project gives the same bytes, however
// the render and UI threads happen to interleave.
TEST(ExportRender, FiveRendersGiveTheSameBytes) {
    const Project demo = makeProject(true);
    const Project limits = test::limitsProject();
    for (const Project* p : {&demo, &limits}) {
        SCOPED_TRACE(p->name);
        const auto plan = exportPlan(*p, ExportSource::Song, p->patterns[0].id, 1);
        const double duration = exportDuration(plan, *p, true);
        std::vector<std::uint8_t> first;
        for (int run = 0; run < 5; ++run) {
            const auto b = renderExportAudio(*p, plan, duration, {}, {});
            auto wav = encodeWav(b->getChannelData(0), b->getChannelData(1), 44100);
            if (run == 0) first = std::move(wav);
            else EXPECT_TRUE(wav == first) << "render " << run << " differs";
        }
    }
}

// FNV-1a over the file's bytes.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// How the engine runs a render (its order, what it skips as silent, how it
// holds parameters and memory, how many threads share it) never changes a
// byte of what it makes. The fingerprints are of the files as the engine
// made them before any of that work: one for machines whose hot loops take
// the wide (x86-64-v3) path, one for the baseline path, which rounds
// differently.
TEST(ExportRender, RendersKeepTheirBytes) {
    const bool wide = __builtin_cpu_supports("x86-64-v3");
    const Project demo = makeProject(true);
    const Project limits = test::limitsProject();
    const Project heaviest = test::heaviestProject();
    struct Row {
        const char* name;
        const Project* project;
        int sections;     // of the song, 0 for all
        double duration;  // 0: the export's own, tail included
        std::uint64_t wide, baseline;
    } rows[] = {
        {"demo", &demo, 0, 0, 0x921378524fbcbfbaull, 0xef43e922e7618946ull},
        {"limits", &limits, 0, 0, 0x7dcb2e027eb61f95ull, 0x8363fc8222c707f5ull},
        // The first section and a second into the next, where all of its
        // held notes end at once.
        {"heaviest", &heaviest, 2, 5.0, 0xe1eb2e426c0c630eull, 0x7c4b48ff9b0c24deull},
    };
    struct Threads {
        ~Threads() { setExportRenderThreads(0); }
    } restore;
    for (const Row& row : rows)
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(threads) + " threads");
            setExportRenderThreads(threads);
            auto plan = exportPlan(*row.project, ExportSource::Song, row.project->patterns[0].id, 1);
            if (row.sections > 0) plan.list.resize(static_cast<std::size_t>(row.sections));
            const double duration = row.duration > 0 ? row.duration : exportDuration(plan, *row.project, true);
            const auto b = renderExportAudio(*row.project, plan, duration, {}, {});
            const auto wav = encodeWav(b->getChannelData(0), b->getChannelData(1), 44100);
            EXPECT_EQ(fingerprint(wav), wide ? row.wide : row.baseline);
        }
}

// Encoding alongside the render makes the file an encoding after it would:
// at unit gain for a quiet render, and for a loud one (which has to start
// over) at the export's level.
TEST(ExportRender, EncodingWhileRenderingMakesTheSameFile) {
    const Project quiet = makeProject(true);
    const Project loud = test::loudLimitsProject();
    struct Row {
        const Project* project;
        bool loud;
    } rows[] = {{&quiet, false}, {&loud, true}};
    for (const auto& row : rows) {
        const auto plan = exportPlan(*row.project, ExportSource::Song, row.project->patterns[0].id, 1);
        const double duration = exportDuration(plan, *row.project, true);
        for (auto format : {audio::EncodeFormat::Flac, audio::EncodeFormat::Mp3}) {
            SCOPED_TRACE(std::string(row.loud ? "loud " : "quiet ") + std::string(audio::formatName(format)));
            const EncodedExport e = renderEncoded(*row.project, plan, duration, format, {}, {});
            const std::span<const float> ch[] = {e.buffer->getChannelData(0), e.buffer->getChannelData(1)};
            const double gain = exportGain(ch[0], ch[1]);
            EXPECT_EQ(gain < 1, row.loud);
            EXPECT_TRUE(e.bytes == audio::encodeAudio(format, ch, 44100, gain));
        }
    }
}

}  // namespace
}  // namespace tembrel::music
