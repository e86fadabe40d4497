/*
 * Turns key and pedal events into held voices on the selected track's channel. A note-on plays at
 * once when the output is ready, or waits in a list that opened() replays; note-offs, the pedal
 * coming up and releaseAll() all end keys through endSound(). Whether a key counts as sounding
 * rests on its down and sustained flags, not on its voice, so a key that got no voice still has
 * its end reported.
 */
#include "music/midi/live_keys.h"

#include "base/error.h"
#include "composer/i18n/i18n.h"
#include "composer/model/editor_state.h"
#include "composer/model/instruments.h"
#include "music/midi/midi_event.h"

namespace tembrel::music {

namespace {

std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return tr(e.what());
    } catch (...) {
        return tr(audio::NO_AUDIO_OUTPUT);
    }
}

}  // namespace

LiveKeys::LiveKeys(LiveAudio& audio, const TransportSession& session, SampleLookup samples, Timers& timers,
                   std::function<void(const std::string&)> notice)
    : audio_(audio), session_(session), samples_(std::move(samples)), timers_(timers), notice_(std::move(notice)) {}

LiveKeys::~LiveKeys() {
    *alive_ = false;
    // Cleared before the release, so the keys let go here are not reported.
    onSoundEnd_ = nullptr;
    releaseAll();
}

int LiveKeys::sounding() const {
    int n = 0;
    for (const Key& k : keys_) n += k.sounding();
    return n;
}

void LiveKeys::noteOn(int key, int velocity) {
    if (key < 0 || key > 127) return;
    if (keys_[key].sounding()) endSound(key);
    // Set before the audio check: opened() plays a waiting key only if it is still down.
    keys_[key].down = true;
    if (!audioReady()) {
        if (opening_ && waiting_.size() < MAX_WAITING) waiting_.push_back({key, velocity, timers_.now()});
        return;
    }
    play(key, velocity);
}

void LiveKeys::noteOff(int key) {
    if (key < 0 || key > 127 || !keys_[key].down) return;
    // A key let go before the output opened must not sound late, even with the pedal down.
    std::erase_if(waiting_, [key](const Waiting& w) { return w.key == key; });
    if (pedal_) {
        keys_[key].down = false;
        keys_[key].sustained = true;
        return;
    }
    endSound(key);
}

void LiveKeys::sustain(bool down) {
    pedal_ = down;
    if (down) return;
    for (int key = 0; key < 128; ++key)
        if (keys_[key].sustained && !keys_[key].down) endSound(key);
}

void LiveKeys::releaseAll() {
    pedal_ = false;
    waiting_.clear();
    for (int key = 0; key < 128; ++key)
        if (keys_[key].sounding()) endSound(key);
}

// The callback runs with or without a voice, after the flags are cleared, so sounding() no longer
// counts this key when it is called.
void LiveKeys::endSound(int key) {
    Key& k = keys_[key];
    k.down = k.sustained = false;
    if (k.voice) {
        const MixerGraph* g = audio_.graph();
        if (g && audio_.context() && k.graph.lock() == g->compressor) k.voice->release(audio_.context()->currentTime());
        k.voice.reset();
    }
    if (onSoundEnd_) onSoundEnd_(key);
}

bool LiveKeys::audioReady() {
    if (audio_.context() && audio_.hasGraph()) return true;
    // A silence() while the output opened called our wait off unrun.
    if (opening_ && !audio_.opening()) {
        opening_ = false;
        waiting_.clear();
    }
    if (!opening_) {
        opening_ = true;
        // The answer may come after this object is gone; the expired pointer then keeps it from
        // touching members.
        std::weak_ptr<bool> alive = alive_;
        audio_.ensureAudio([this, alive](std::exception_ptr error) {
            if (!alive.expired()) opened(error);
        });
    }
    // Looks again because ensureAudio() may have finished within the call; the key then plays
    // directly instead of waiting.
    return audio_.context() && audio_.hasGraph();
}

void LiveKeys::opened(std::exception_ptr error) {
    opening_ = false;
    std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    if (error) {
        if (notice_) notice_(errorText(error));
        return;
    }
    const double now = timers_.now();
    // Skips keys let go or pressed too long ago; the voice check keeps a key listed twice from
    // starting twice.
    for (const Waiting& w : waiting)
        if (keys_[w.key].down && !keys_[w.key].voice && now - w.asked <= OPEN_LATE_MS) play(w.key, w.velocity);
}

void LiveKeys::play(int key, int velocity) {
    audio::BaseAudioContext* ctx = audio_.context();
    MixerGraph* g = audio_.graph();
    if (!ctx || !g) return;
    const Project& project = session_.project();
    if (project.tracks.empty()) return;
    const Track& t = track(project, session_.editor());
    Channel* ch = g->channel(t.id);
    if (!ch) {
        // A track added since the graph last followed the project.
        audio_.updateGraph();
        ch = g->channel(t.id);
        if (!ch) return;
    }
    const Instrument inst = instrument(project, t.type);
    const SampleInfo* sample = project.findSample(t.type);
    std::shared_ptr<const audio::AudioBuffer> buffer = sample && samples_ ? samples_(sample->id) : nullptr;
    try {
        // A drum track plays its own pitch whatever the key. Velocity 64 becomes 0.05 + 63 * 0.95
        // / 126 = 0.525.
        keys_[key].voice = HeldVoice::start(*ctx, *ch->input, t.type, inst.drum ? inst.pitch : key,
                                            ctx->currentTime(), modelVelocity(velocity), &audio_.liveSources(), sample,
                                            std::move(buffer));
        // Marks which graph the voice belongs to, for endSound() to compare with the live one.
        keys_[key].graph = g->compressor;
    } catch (const UserError& e) {
        if (notice_) notice_(tr(e.what()));
    }
}

}  // namespace tembrel::music
