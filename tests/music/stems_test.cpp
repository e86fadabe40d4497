// An export's stems: which there are, their names, and that they add up to
// the export while each holds only its own track.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "music/export/stems.h"
#include "music/export/wav.h"
#include "composer/model/factory.h"
#include "base/error.h"
#include "limits_project.h"

namespace tembrel::music {
namespace {

struct MemorySink : StemSink {
    explicit MemorySink(std::size_t stems) : samples(stems) {}
    void frames(std::size_t stem, std::span<const std::int16_t> interleaved) override {
        samples.at(stem).insert(samples[stem].end(), interleaved.begin(), interleaved.end());
    }
    void restart() override {
        ++restarts;
        for (auto& s : samples) s.clear();
    }
    std::vector<std::vector<std::int16_t>> samples;
    int restarts = 0;
};

struct Stems {
    MemorySink sink;
    StemRender render;
    std::vector<std::uint8_t> wav;  // of the export as the dialog makes it
};

Stems renderBoth(const Project& p) {
    const auto plan = exportPlan(p, ExportSource::Song, p.patterns[0].id, 1);
    const double duration = exportDuration(plan, p, true);
    const auto sources = stemSources(p);
    Stems s{MemorySink(sources.size()), {}, {}};
    s.render = renderStems(p, plan, duration, sources, {}, {}, s.sink);
    const auto full = renderExportAudio(p, plan, duration, {}, {});
    s.wav = encodeWav(full->getChannelData(0), full->getChannelData(1), EXPORT_RATE);
    return s;
}

std::int16_t wavSample(const std::vector<std::uint8_t>& wav, std::size_t i) {
    const std::size_t at = WAV_HEADER_BYTES + 2 * i;
    return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
}

// Summed, the stems are the export within one step of 16 bits; each stem
// has every frame. A mix too loud for unit gain is brought down as the
// export brings it down, in a second render.
TEST(Stems, SummedTheyAreTheExport) {
    const Project loud = test::loudLimitsProject();
    const struct {
        const char* name;
        Project project;
        bool loud;
    } rows[] = {{"demo", makeProject(true), false}, {"limits", test::limitsProject(), false}, {"loud", loud, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Stems s = renderBoth(row.project);
        // The render the stems came from is the export's, byte for byte:
        // the taps change nothing.
        EXPECT_TRUE(encodeWav(s.render.mix->getChannelData(0), s.render.mix->getChannelData(1), EXPORT_RATE) ==
                    s.wav);
        EXPECT_EQ(s.render.passes, row.loud ? 2 : 1);
        EXPECT_EQ(s.sink.restarts, row.loud ? 1 : 0);
        EXPECT_EQ(s.render.gain < 1, row.loud);
        const std::size_t samples = (s.wav.size() - WAV_HEADER_BYTES) / 2;
        int worst = 0;
        for (const auto& stem : s.sink.samples) ASSERT_EQ(stem.size(), samples);
        for (std::size_t i = 0; i < samples; ++i) {
            int sum = 0;
            for (const auto& stem : s.sink.samples) sum += stem[i];
            worst = std::max(worst, std::abs(sum - wavSample(s.wav, i)));
        }
        EXPECT_LE(worst, 1);
    }
}

// Below the compressor's threshold the master processing is a fixed gain
// after the look-ahead, so each track's stem is what the export makes of
// that track soloed; with no reverb sent, the return is silent. A stem
// rendered through a compressor of its own, or missing the look-ahead, or
// holding another track, is far from that.
TEST(Stems, EachHoldsItsOwnTrackThroughTheMixsMaster) {
    Project p = makeProject(true);
    p.master = 0.5;
    for (auto& t : p.tracks) {
        t.volume *= 0.3;
        t.reverb = 0;
    }
    p.tracks[1].mute = true;
    const auto plan = exportPlan(p, ExportSource::Song, p.patterns[0].id, 1);
    const double duration = exportDuration(plan, p, true);
    const auto sources = stemSources(p);
    MemorySink sink(sources.size());
    renderStems(p, plan, duration, sources, {}, {}, sink);
    for (std::size_t k = 0; k + 1 < sources.size(); ++k) {
        SCOPED_TRACE(sources[k].track->name);
        Project alone = p;
        for (auto& t : alone.tracks) t.solo = t.id == sources[k].track->id;
        const auto full = renderExportAudio(alone, plan, duration, {}, {});
        const auto wav = encodeWav(full->getChannelData(0), full->getChannelData(1), EXPORT_RATE);
        int worst = 0;
        double loudest = 0;
        for (std::size_t i = 0; i < sink.samples[k].size(); ++i) {
            const int solo = wavSample(wav, i);
            worst = std::max(worst, std::abs(sink.samples[k][i] - solo));
            loudest = std::max(loudest, std::abs(solo) / 32768.0);
        }
        EXPECT_GT(loudest, 0.01);  // it sounds
        EXPECT_LE(worst, 2);
    }
    const auto& reverb = sink.samples.back();
    EXPECT_TRUE(std::all_of(reverb.begin(), reverb.end(), [](std::int16_t v) { return v == 0; }));
}

// Mute and solo decide which stems there are, as they decide what the
// export hears; the reverb return is always last.
TEST(Stems, MuteAndSoloDecideWhichExist) {
    const struct {
        const char* name;
        std::vector<int> muted, soloed;
        std::vector<int> numbers;  // of the tracks with a stem, from 1
    } rows[] = {
        {"all audible", {}, {}, {1, 2, 3, 4, 5, 6}},
        {"two muted", {2, 5}, {}, {1, 3, 4, 6}},
        {"one soloed", {}, {4}, {4}},
        {"muted wins over solo", {4}, {4, 6}, {6}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Project p = makeProject(true);
        for (int n : row.muted) p.tracks[static_cast<std::size_t>(n - 1)].mute = true;
        for (int n : row.soloed) p.tracks[static_cast<std::size_t>(n - 1)].solo = true;
        const auto sources = stemSources(p);
        ASSERT_EQ(sources.size(), row.numbers.size() + 1);
        for (std::size_t i = 0; i < row.numbers.size(); ++i) {
            EXPECT_EQ(sources[i].number, row.numbers[i]);
            EXPECT_EQ(sources[i].track, &p.tracks[static_cast<std::size_t>(row.numbers[i] - 1)]);
        }
        EXPECT_EQ(sources.back().track, nullptr);
    }
    // Nothing audible: no stems, said plainly.
    Project silent = makeProject(true);
    for (auto& t : silent.tracks) t.mute = true;
    try {
        stemSources(silent);
        ADD_FAILURE() << "no error";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Tidak ada track yang terdengar dengan mute dan solo ini, jadi tidak ada stem.");
    }
    silent.tracks[0].solo = true;  // a muted solo is still silent
    EXPECT_THROW(stemSources(silent), UserError);
}

TEST(Stems, FileNames) {
    Project p = makeProject(true);
    p.tracks[2].name = "Hi/hat: open?";
    const auto sources = stemSources(p);
    EXPECT_EQ(stemFileName(p, sources[0]), "Midnight sketches - 01 " + p.tracks[0].name);
    EXPECT_EQ(stemFileName(p, sources[2]), "Midnight sketches - 03 Hihat open");
    EXPECT_EQ(stemFileName(p, sources.back()), "Midnight sketches - Reverb");
    p.name = "Lagu: Malam/1";
    EXPECT_EQ(stemFileName(p, sources.back()), "Lagu Malam1 - Reverb");
    p.name = "?!";
    EXPECT_EQ(stemFileName(p, sources.back()), "Tembrel - Reverb");
    // Long names in a script of three bytes a letter still leave room for
    // the extension in 255 bytes, cut between letters.
    p.name.clear();
    for (int i = 0; i < 70; ++i) p.name += "\u65e5";
    p.tracks[0].name.clear();
    for (int i = 0; i < 40; ++i) p.tracks[0].name += "\u6708";
    const std::string longest = stemFileName(p, sources[0]);
    EXPECT_LE(longest.size() + 4, 255u);
    EXPECT_EQ(longest.size() % 3, 0u) << longest;  // " - 01 " and whole letters
    EXPECT_NE(longest.find(" - 01 \u6708"), std::string::npos);
}

}  // namespace
}  // namespace tembrel::music
