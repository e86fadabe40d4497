#include <gtest/gtest.h>

#include <cmath>

#include "music/export/plan.h"
#include "music/export/wav.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"

namespace tembrel::music {
namespace {

TEST(ReadRepeats, AsTheDialogReadsThem) {
    struct Case {
        const char* text;
        int repeats;
    };
    const Case cases[] = {
        {"", 1},            // empty counts as 1
        {"0", 1},           // zero too
        {"abc", 1},         // not a number
        {"4", 4},           // a plain count
        {" 4 ", 4},         // a number field trims
        {"17", 16},         // held to 16
        {"-3", 1},          // and to 1
        {"2.5", 3},         // halves up
        {"2.49", 2},        // below a half rounds down
        {"1e1", 10},        // exponent notation is a number
        {"Infinity", 16},   // infinite is held to 16
        {"4x", 1},          // trailing junk is not a number
    };
    for (const auto& c : cases) EXPECT_EQ(readRepeats(c.text), c.repeats) << "text \"" << c.text << '"';
}

// 100 bpm, song A A B A of 32-step patterns: the demo's shape.
Project songProject() {
    Project p;
    p.bpm = 100;
    p.swing = 0.12;
    p.tracks = {Track{"t1", "kick", "Kick 808"}, Track{"t2", "sample_x", "Hit"}};
    for (const char* id : {"A", "B"}) {
        Pattern pat;
        pat.id = id;
        pat.length = 32;
        pat.notes = {{"t1", {}}, {"t2", {}}};
        p.patterns.push_back(pat);
    }
    p.song = {"A", "A", "B", "A"};
    return p;
}

TEST(ExportPlan, SongRepeatsAndDuration) {
    Project p = songProject();
    const auto plan = exportPlan(p, ExportSource::Song, "B", 4);
    ASSERT_EQ(plan.list.size(), 16u);
    EXPECT_EQ(plan.list[2]->id, "B");
    EXPECT_EQ(plan.list[6]->id, "B");
    EXPECT_NEAR(plan.seconds, 76.8, 1e-9);
    EXPECT_NEAR(exportDuration(plan, p, false), 76.8, 1e-9);
    EXPECT_NEAR(exportDuration(plan, p, true), 79.3, 1e-9);
    EXPECT_EQ(exportFrames(exportDuration(plan, p, true)), 3497130);
    // Swing moves notes, not the plan's length.
    p.swing = 0.5;
    EXPECT_NEAR(exportPlan(p, ExportSource::Song, "B", 4).seconds, 76.8, 1e-9);
}

TEST(ExportPlan, TheDemoSongFourTimes) {
    setLanguage("en");
    const Project demo = makeProject(true);
    const auto plan = exportPlan(demo, ExportSource::Song, demo.patterns[0].id, 4);
    EXPECT_NEAR(exportDuration(plan, demo, false), 76.8, 1e-9);
    const double duration = exportDuration(plan, demo, true);
    EXPECT_NEAR(duration, 79.3, 1e-9);
    EXPECT_EQ(exportFrames(duration), 3497130);
    EXPECT_EQ(exportEstimateText(duration), "79.3 seconds \u00B7 about 13.3 MB");
}

TEST(ExportPlan, PatternSourceAndMissingIds) {
    Project p = songProject();
    p.song.push_back("gone");
    auto plan = exportPlan(p, ExportSource::Pattern, "B", 3);
    ASSERT_EQ(plan.list.size(), 3u);
    EXPECT_EQ(plan.list[0]->id, "B");
    EXPECT_NEAR(plan.seconds, 3 * 4.8, 1e-9);
    EXPECT_EQ(exportPlan(p, ExportSource::Song, "A", 1).list.size(), 4u);  // "gone" skipped
}

TEST(ExportDuration, SampleTailsAreMeasured) {
    Project p = songProject();
    p.samples = {SampleInfo{"sample_x", "Hit", "hit.wav", "audio/wav", 1000, 10.0, 60, true}};
    // A 10 s one-shot on the last step of the plan (A A B A: the fourth A, step 31).
    p.patterns[0].notes[1].notes = {Note{"n", 31, 60, 1, 0.7}};
    const auto plan = exportPlan(p, ExportSource::Song, "A", 1);
    double offset = 0;
    for (int s = 0; s < 31; ++s) offset += (s % 2 ? 0.88 : 1.12) * 0.15;
    EXPECT_NEAR(exportDuration(plan, p, true), 3 * 4.8 + offset + 10 + 2.5, 1e-9);
    // Muted, it does not count.
    p.tracks[1].mute = true;
    EXPECT_NEAR(exportDuration(plan, p, true), 19.2 + 2.5, 1e-9);
    // Soloing another track silences it too.
    p.tracks[1].mute = false;
    p.tracks[0].solo = true;
    EXPECT_NEAR(exportDuration(plan, p, true), 19.2 + 2.5, 1e-9);
    // A melodic sample an octave up at step 31 of the last clip: half its
    // length, but cut 25 ms after the note.
    p.tracks[0].solo = false;
    p.samples[0].drum = false;
    p.patterns[0].notes[1].notes = {Note{"n", 31, 72, 1, 0.7}};
    EXPECT_NEAR(exportDuration(plan, p, true), 3 * 4.8 + offset + 0.132 * 0.94 + 0.025 + 2.5, 1e-9);
}

TEST(ExportEstimate, TextAndLimit) {
    setLanguage("id");
    EXPECT_EQ(exportEstimateText(79.3), "79.3 detik · sekitar 13.3 MB");
    EXPECT_TRUE(exportWithinLimit(600));
    EXPECT_FALSE(exportWithinLimit(600.1));
    EXPECT_EQ(exportEstimateText(600.1), "600.1 detik · sekitar 101.0 MB · Maksimal 10 menit per ekspor.");
    EXPECT_EQ(exportFrames(600), 26460000);
}

TEST(EncodeWav, HeaderMatchesTheFormat) {
    std::vector<float> l(3, 0.f), r(3, 0.f);
    const auto bytes = encodeWav(l, r, 44100);
    ASSERT_EQ(bytes.size(), 44u + 12u);
    const std::uint8_t expected[44] = {'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0,
                                       4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0};
    EXPECT_TRUE(std::equal(expected, expected + 44, bytes.begin()));
}

std::vector<int> samplesOf(const std::vector<std::uint8_t>& wav) {
    std::vector<int> out;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
    return out;
}

TEST(EncodeWav, SampleToInteger) {
    EXPECT_EQ(pcm16(-1), -32768);
    EXPECT_EQ(pcm16(1), 32767);
    EXPECT_EQ(pcm16(0.5), 16383);
    EXPECT_EQ(pcm16(-0.5), -16384);
    EXPECT_EQ(pcm16(-0.00001), 0);  // truncated toward zero
}

TEST(EncodeWav, ValuesAndPeakScaling) {
    // Peak 0.98 or below: unscaled; left then right in each frame.
    EXPECT_EQ(samplesOf(encodeWav(std::vector<float>{-0.9f, 0.5f, 0.f}, std::vector<float>{0.9f, -0.5f, 0.25f}, 44100)),
              (std::vector<int>{pcm16(-0.9f), pcm16(0.9f), 16383, -16384, 0, 8191}));
    // Peak 1 (above 0.98): everything x 0.98.
    EXPECT_EQ(samplesOf(encodeWav(std::vector<float>{1.f}, std::vector<float>{-1.f}, 44100)),
              (std::vector<int>{static_cast<int>(0.98 * 32767), static_cast<int>(-0.98 * 32768)}));
    // A render peaking at 1.5 is scaled by 0.98 / 1.5 (on the right channel too).
    const double k = 0.98 / 1.5;
    EXPECT_EQ(samplesOf(encodeWav(std::vector<float>{0.5f}, std::vector<float>{-1.5f}, 44100)),
              (std::vector<int>{static_cast<int>(0.5 * k * 32767), static_cast<int>(-1.5 * k * 32768)}));
    // Non-finite values are silence, and do not decide the peak.
    EXPECT_EQ(samplesOf(encodeWav(std::vector<float>{NAN, 0.5f}, std::vector<float>{INFINITY, 0.f}, 44100)),
              (std::vector<int>{0, 0, 16383, 0}));
}

}  // namespace
}  // namespace tembrel::music
