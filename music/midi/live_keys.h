#pragma once
// Keys played live: the selected track's instrument, through its channel
// of the live mixer (volume, pan, reverb, mute and solo apply), whether the
// transport is stopped or playing. A key sounds until its note-off, or,
// while the sustain pedal is down, until the pedal comes up; a drum track
// sounds its one hit per key, whatever the key. UI thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music/mixer/live_audio.h"
#include "music/transport/transport_ports.h"
#include "music/voices/held_voice.h"

namespace tembrel::music {

class LiveKeys {
public:
    // Note-ons that wait for the output to open sound when it opens, if that
    // is this soon after the key went down.
    static constexpr double OPEN_LATE_MS = PREVIEW_LATE_MS;
    static constexpr std::size_t MAX_WAITING = 32;

    LiveKeys(LiveAudio& audio, const TransportSession& session, SampleLookup samples, Timers& timers,
             std::function<void(const std::string&)> notice);
    // Releases what still sounds.
    ~LiveKeys();
    LiveKeys(const LiveKeys&) = delete;
    LiveKeys& operator=(const LiveKeys&) = delete;

    // velocity 1..127. A key that still sounds is released first.
    void noteOn(int key, int velocity);
    void noteOff(int key);
    void sustain(bool down);
    // Every key up and the pedal with them (a port went, playing stopped).
    void releaseAll();

    // Runs when a key's sound is let go (its note-off, or the pedal coming
    // up after it): how long it was held is the recorder's note length.
    void setOnSoundEnd(std::function<void(int key)> fn) { onSoundEnd_ = std::move(fn); }
    // Keys sounding now (down or held by the pedal).
    int sounding() const;

private:
    struct Key {
        std::unique_ptr<HeldVoice> voice;
        // The graph the voice plays in: once it is not the live graph any
        // more, silencing has stopped the voice and a release must not
        // schedule a later stop over that one.
        std::weak_ptr<audio::DynamicsCompressorNode> graph;
        bool down = false;
        bool sustained = false;
        bool sounding() const { return down || sustained; }
    };
    struct Waiting {
        int key, velocity;
        double asked;
    };
    void play(int key, int velocity);
    void endSound(int key);
    bool audioReady();
    void opened(std::exception_ptr error);

    LiveAudio& audio_;
    const TransportSession& session_;
    SampleLookup samples_;
    Timers& timers_;
    std::function<void(const std::string&)> notice_;
    std::function<void(int)> onSoundEnd_;
    std::array<Key, 128> keys_{};
    bool pedal_ = false;
    bool opening_ = false;
    std::vector<Waiting> waiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tembrel::music
