// The mixer graph, rendered offline, and the live audio on a context the
// test owns (an offline one standing in for the device).

#include <gtest/gtest.h>

#include "music/mixer/graph.h"
#include "music/mixer/live_audio.h"
#include "audio/dsp/compressor_core.h"
#include "music/mixer/timing.h"
#include "music/voices/noise.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "signal.h"

namespace tembrel::music {
namespace {

using namespace test;
// The signal helpers turn seconds into sample indices with this rate, so it must match the rate of
// the context that made the buffer they measure.
constexpr double RATE = 44100;
// The master bus compressor delays everything it passes by its look-ahead.
constexpr double MASTER_DELAY = audio::CompressorCore::PRE_DELAY_SECONDS;

Project oneTrackProject(const std::string& type = "piano") {
    Project p;
    p.bpm = 100;
    p.swing = 0.12;
    p.master = 0.75;
    Track t{"t1", type, "One", 0.7, 0, 0, false, false};
    p.tracks = {t};
    Pattern pat;
    pat.id = "A";
    pat.length = 16;
    pat.notes = {{"t1", {}}};
    p.patterns = {pat};
    p.song = {"A"};
    return p;
}

TEST(Impulse, LengthPerRateAndDecay) {
    audio::OfflineAudioContext a(2, 128, 44100), b(2, 128, 48000);
    const auto ia = impulseBuffer(a);
    // The impulse lasts 2.1 s at either rate: 2.1 * 44100 = 92610 frames, and 2.1 * 48000 = 100800
    // below.
    EXPECT_EQ(ia->length(), 92610u);
    EXPECT_EQ(ia->numberOfChannels(), 2);
    EXPECT_EQ(impulseBuffer(b)->length(), 100800u);
    // Each channel has its own noise seed, so left and right are checked against different
    // sequences.
    EXPECT_FLOAT_EQ(ia->getChannelData(0)[0], seededNoise(1, 7721)[0] * 0.48f);
    EXPECT_FLOAT_EQ(ia->getChannelData(1)[0], seededNoise(1, 7819)[0] * 0.48f);
    // Loud at the start, silent at the end.
    EXPECT_GT(rms(ia->getChannelData(0), 44100, 0, 0.1), 0.2);
    // This window is the last 0.1 s of the impulse, frames 88200 to 92610.
    EXPECT_LT(peak(ia->getChannelData(0), 44100, 2.0, 2.1), 1e-4);
}

// One soloed track is enough to close every channel without solo, and a mute closes a channel even
// when it is soloed. The four tracks cover this: t1 and t4 have neither flag, t2 has solo, t3 has
// both.
TEST(Graph, ChannelsFollowVolumeMuteAndSolo) {
    Project p = oneTrackProject();
    p.tracks.push_back(Track{"t2", "bass", "Two", 0.65, -0.2, 0.4, false, true});  // soloed
    p.tracks.push_back(Track{"t3", "kick", "Three", 0.9, 0, 0, true, true});       // muted and soloed
    p.tracks.push_back(Track{"t4", "snare", "Four", 0.5, 0, 0, false, false});
    audio::OfflineAudioContext ctx(2, 128, RATE);
    auto g = createGraph(ctx, p);
    ASSERT_EQ(g->channels.size(), 4u);
    EXPECT_EQ(g->channels[2].first, "t3");
    EXPECT_TRUE(g->hasSolo);
    EXPECT_FLOAT_EQ(g->channel("t1")->input->gain().value(), 0);  // not soloed
    EXPECT_FLOAT_EQ(g->channel("t2")->input->gain().value(), 0.65f);
    EXPECT_FLOAT_EQ(g->channel("t3")->input->gain().value(), 0);  // mute wins
    EXPECT_FLOAT_EQ(g->channel("t4")->input->gain().value(), 0);
    EXPECT_FLOAT_EQ(g->channel("t2")->pan->pan().value(), -0.2f);
    // The send's gain is the reverb amount times the volume, 0.4 * 0.65 = 0.26, so turning a track
    // down lowers its reverb too.
    EXPECT_FLOAT_EQ(g->channel("t2")->send->gain().value(), 0.4f * 0.65f);
    EXPECT_FLOAT_EQ(g->master->gain().value(), 0.75f);
    EXPECT_FLOAT_EQ(g->wet->gain().value(), 0.6f);
    EXPECT_FLOAT_EQ(g->compressor->ratio().value(), 8);
    EXPECT_EQ(g->analyser->fftSize(), 256);
}

// Renders one note of the single track at time 0 through a full graph.
audio::AudioBufferPtr renderStep(const Project& p, double seconds, const SampleLookup& samples = {}) {
    // The frame count is truncated to a whole number: 1.5 s gives 66150 frames.
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(seconds * RATE), RATE);
    auto g = createGraph(ctx, p);
    schedulePatternStep(ctx, *g, p.patterns[0], 0, 0, p, nullptr, samples);
    return ctx.renderToEnd();
}

// Whether a unit impulse comes through the convolver: the reverb below
// means nothing if it does not.
bool engineConvolves() {
    // One buffer serves as both source and impulse response, since a unit impulse convolved with
    // itself is again a unit impulse. The check asks only for a peak above 0, so any scaling the
    // convolver applies does not matter.
    audio::OfflineAudioContext ctx(2, 1024, RATE);
    auto src = ctx.createBufferSource();
    auto impulse = std::make_shared<audio::AudioBuffer>(1, 16, static_cast<float>(RATE));
    impulse->getChannelData(0)[0] = 1;
    src->setBuffer(impulse);
    auto conv = ctx.createConvolver();
    conv->setBuffer(impulse);
    src->connect(*conv);
    conv->connect(ctx.destination());
    src->start(0);
    return peak(ctx.renderToEnd()->getChannelData(0)) > 0;
}

TEST(Graph, PanDryPathAndReverbSend) {
    Project p = oneTrackProject();
    p.patterns[0].notes[0].notes = {Note{"n", 0, 60, 2, 0.8}};
    // With the track hard left, whatever shows up in the right channel is a leak. The helper's
    // reverb of 0 makes this render the baseline for the wet one.
    p.tracks[0].pan = -1;
    auto dry = renderStep(p, 1.5);
    EXPECT_GT(rms(dry->getChannelData(0), RATE, 0, 0.3), 0.01);
    EXPECT_LT(peak(dry->getChannelData(1)), 1e-6) << "hard left, no reverb: nothing on the right";
    // A gain of 0 gives samples of exactly 0, so the peak is compared without a tolerance.
    p.tracks[0].mute = true;
    EXPECT_EQ(peak(renderStep(p, 0.5)->getChannelData(0)), 0);
    p.tracks[0].mute = false;
    // This must stop the test: in an engine with a silent convolver, the tail checks below would
    // fail and point at the graph instead.
    ASSERT_TRUE(engineConvolves()) << "a unit impulse through the convolver comes out silent";
    p.tracks[0].reverb = 0.5;
    auto wet = renderStep(p, 1.5);
    // A stereo input through a 2-channel impulse convolves left with left and
    // right with right, so a hard-left send keeps the tail on the left.
    EXPECT_GT(rms(wet->getChannelData(0), RATE, 0.8, 1.2), 10 * rms(dry->getChannelData(0), RATE, 0.8, 1.2))
        << "the reverb rings on after the note";
    EXPECT_GT(rms(wet->getChannelData(0), RATE, 0.8, 1.2), 1e-4) << "the tail is audible, not just louder than silence";
    EXPECT_LT(peak(wet->getChannelData(1)), 1e-6) << "the send does not leak across to the right";
}

// The sample holds a constant 0.5 for 1.5 s, longer than the 1 s render. Sound that ends before
// the render does was therefore cut by the note's length and not by the sample running out.
TEST(Graph, NoteRunningPastThePatternEndIsCut) {
    Project p = oneTrackProject("sample_s");
    p.samples = {SampleInfo{"sample_s", "S", "s.wav", "audio/wav", 10, 1.5, 60, false}};
    auto tone = std::make_shared<audio::AudioBuffer>(1, static_cast<std::size_t>(1.5 * RATE), RATE);
    for (auto& v : tone->getChannelData(0)) v = 0.5f;
    const SampleLookup lookup = [&](std::string_view id) -> std::shared_ptr<const audio::AudioBuffer> {
        return id == "sample_s" ? tone : nullptr;
    };
    // Step 0 of a 16-step pattern, but stored 14 steps later: a note of 8
    // steps at step 14 sounds only its 2 steps inside the pattern.
    p.patterns[0].notes[0].notes = {Note{"n", 14, 60, 8, 1}};
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(RATE), RATE);
    auto g = createGraph(ctx, p);
    // Step 14 is scheduled at time 0, so the note starts at the beginning of the render and the
    // end measured below is directly its length.
    EXPECT_TRUE(schedulePatternStep(ctx, *g, p.patterns[0], 14, 0, p, nullptr, lookup));
    const auto r = ctx.renderToEnd();
    // Of the 8 steps, 16 - 14 = 2 remain. Their duration is asked for from step 14, not step 0,
    // because the project has swing. The look-ahead is added since the compressor shifts the whole
    // output; the tolerance of 3 ms is about 132 frames.
    EXPECT_NEAR(lastSound(r->getChannelData(0), RATE, 1e-4), noteDuration(14, 2, p) + 0.025 + MASTER_DELAY, 0.003);
}

// The empty lookup leaves the sample track without audio. By default that raises a UserError; with
// VoiceFailure::Skip the call returns false and still schedules the other tracks' notes.
TEST(Graph, MissingSampleRaisesForExportAndIsSkippedForPlayback) {
    Project p = oneTrackProject("sample_s");
    p.samples = {SampleInfo{"sample_s", "S", "s.wav", "audio/wav", 10, 1.5, 60, true}};
    p.tracks.push_back(Track{"t2", "kick", "Kick", 0.7, 0, 0, false, false});
    p.patterns[0].notes = {{"t1", {Note{"n", 0, 60, 1, 1}}}, {"t2", {Note{"k", 0, 36, 1, 1}}}};
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(RATE), RATE);
    auto g = createGraph(ctx, p);
    EXPECT_THROW(schedulePatternStep(ctx, *g, p.patterns[0], 0, 0, p, nullptr, {}), UserError);
    EXPECT_FALSE(schedulePatternStep(ctx, *g, p.patterns[0], 0, 0, p, nullptr, {}, VoiceFailure::Skip));
    EXPECT_GT(peak(ctx.renderToEnd()->getChannelData(0)), 0.01) << "the kick still sounds";
}

class FakeAudioView : public LiveAudioView {
public:
    void setAudioReady(const std::string& t) override { status = t; }
    void notice(const std::string& t) override { notices.push_back(t); }
    // This starting text doubles as a marker: a test that finds it unchanged knows that no rate
    // was announced.
    std::string status = "Audio siap saat diputar";
    std::vector<std::string> notices;
};

class LiveAudioTest : public ::testing::Test {
protected:
    // The expected status texts are Indonesian, so the language is set before any LiveAudio is
    // made.
    LiveAudioTest() { setLanguage("id"); }

    ContextFactory offlineFactory(float rate, double seconds = 1.0) {
        // Rate and length are captured by value, because the factory runs after this function has
        // returned.
        return [rate, seconds] {
            return std::unique_ptr<audio::BaseAudioContext>(
                std::make_unique<audio::OfflineAudioContext>(2, static_cast<std::size_t>(seconds * rate), rate));
        };
    }
    // The project is read through a callback, so a test's later edits to the fixture's project are
    // seen at the next call. The timers and the view are fixture members and outlive each
    // LiveAudio, which is a local of the test body.
    LiveAudio make(ContextFactory f) {
        return LiveAudio(timers, [this]() -> const Project& { return project; }, {}, view, std::move(f));
    }
    // Works only once audio has been opened, and only with a context from offlineFactory;
    // otherwise the cast gives null.
    audio::AudioBufferPtr render(LiveAudio& live) {
        return dynamic_cast<audio::OfflineAudioContext*>(live.context())->renderToEnd();
    }

    ManualTimers timers{16};
    FakeAudioView view;
    Project project = oneTrackProject();
};

TEST_F(LiveAudioTest, StatusTextNamesTheRate) {
    auto a = make(offlineFactory(44100));
    a.ensureAudioNow();
    EXPECT_EQ(view.status, "Audio aktif · 44.1 kHz");
    auto b = make(offlineFactory(48000));
    b.ensureAudioNow();
    EXPECT_EQ(view.status, "Audio aktif · 48 kHz");
    EXPECT_TRUE(b.hasGraph());
}

TEST_F(LiveAudioTest, NoOutputFailsClearlyAndNothingElseBreaks) {
    auto a = make([]() -> std::unique_ptr<audio::BaseAudioContext> {
        throw UserError("Output audio tidak tersedia. Periksa perangkat suara.");
    });
    std::exception_ptr error;
    // The failure arrives through the callback and is not thrown to the caller.
    a.ensureAudio([&](std::exception_ptr e) { error = e; });
    EXPECT_TRUE(error);
    a.previewInstrument("piano", 60, nullptr);
    // Exactly one notice: the preview reports its own failure, while ensureAudio left the report
    // to its callback.
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], "Output audio tidak tersedia. Periksa perangkat suara.");
    a.updateGraph();
    a.silence();
    EXPECT_FALSE(a.hasGraph());
    EXPECT_EQ(view.status, "Audio siap saat diputar");
}

TEST_F(LiveAudioTest, PreviewThroughAMutedChannelIsSilentFromTheLibraryItSounds) {
    project.tracks[0].mute = true;
    auto muted = make(offlineFactory(44100, 0.5));
    muted.previewInstrument("piano", 60, &project.tracks[0]);
    // The voices are still created, so the silence below comes from the closed channel and not
    // from a skipped preview.
    EXPECT_EQ(muted.liveSources().size(), 4u);  // four partials
    EXPECT_EQ(peak(render(muted)->getChannelData(0)), 0);

    auto library = make(offlineFactory(44100, 0.5));
    // Without a track the preview does not pass through a channel, so it sounds although the
    // project's only track is still muted.
    library.previewInstrument("piano", 60, nullptr);
    const auto r = render(library);
    EXPECT_NEAR(firstSound(r->getChannelData(0), RATE, 1e-5), 0.01 + MASTER_DELAY, 0.001);
    EXPECT_GT(peak(r->getChannelData(0)), 0.01);
    EXPECT_TRUE(view.notices.empty());
}

TEST_F(LiveAudioTest, UpdateGraphGlidesToSoloAndFollowsTracks) {
    project.tracks.push_back(Track{"t2", "bass", "Two", 0.65, 0, 0.2, false, false});
    auto a = make(offlineFactory(44100, 0.3));
    a.ensureAudioNow();
    project.tracks[1].solo = true;
    // This track joins after the graph was built, so updateGraph has to add a channel as well as
    // move the existing gains.
    project.tracks.push_back(Track{"t3", "pad", "Three", 0.5, 0, 0, false, true});
    project.master = 0.5;
    a.updateGraph();
    ASSERT_NE(a.graph()->channel("t3"), nullptr);
    auto* graph = a.graph();
    render(a);  // 0.3 s: many time constants of 15-20 ms
    // At 20 ms, 0.3 s is 15 time constants, which leaves e^-15, about 3e-7, of each change: far
    // inside the tolerance of 1e-3.
    EXPECT_NEAR(graph->channel("t1")->input->gain().value(), 0, 1e-3);
    EXPECT_NEAR(graph->channel("t2")->input->gain().value(), 0.65, 1e-3);
    EXPECT_NEAR(graph->channel("t3")->input->gain().value(), 0.5, 1e-3);
    EXPECT_NEAR(graph->master->gain().value(), 0.5, 1e-3);
    project.tracks.erase(project.tracks.begin());
    a.updateGraph();
    EXPECT_EQ(a.graph()->channel("t1"), nullptr);
}

TEST_F(LiveAudioTest, SilenceStopsEverythingAndDisconnectsTheOldGraph65msLater) {
    auto a = make(offlineFactory(44100, 1.0));
    a.previewInstrument("bell", 72, &project.tracks[0]);
    auto* ctx = dynamic_cast<audio::OfflineAudioContext*>(a.context());
    // The 99 cannot pass the check for 0, so a callback that never ran would show.
    std::size_t withGraph = 0, fading = 0, after = 0, liveLeft = 99;
    // Render time and timer time are separate clocks. The callbacks run inside renderToEnd, each
    // at its point in the render, and must resume the context for it to go on.
    ctx->suspend(0.1, [&] {
        withGraph = ctx->liveNodeCount();
        a.silence();
        liveLeft = a.liveSources().size();
        EXPECT_FALSE(a.hasGraph());
        // One millisecond short of the disconnection, so the old graph must still be there at the
        // next stop.
        timers.advance(64);
        ctx->resume();
    });
    ctx->suspend(0.2, [&] {
        fading = ctx->liveNodeCount();
        timers.advance(1);  // the 65 ms disconnection
        ctx->resume();
    });
    const auto r = ctx->renderToEnd();
    // Freed nodes come back to the UI thread at later dispatches.
    for (int i = 0; i < 3; ++i) ctx->dispatchEvents();
    after = ctx->liveNodeCount();
    EXPECT_EQ(liveLeft, 0u);
    EXPECT_GT(fading, 2u) << "the old graph is still there while it fades";
    EXPECT_LT(after, fading);
    EXPECT_EQ(after, 1u) << "only the destination is left";
    EXPECT_GT(peak(r->getChannelData(0), RATE, 0.02, 0.1), 0.01);
    // The window opens 60 ms after silence() and before the disconnection at 0.2 s, so the fade
    // itself has to reach silence.
    EXPECT_LT(peak(r->getChannelData(0), RATE, 0.16, 1.0), 1e-4) << "silent once stopped";
}

}  // namespace
}  // namespace tembrel::music
