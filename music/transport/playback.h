#pragma once
// Playback as the composer sees it: the live audio and the transport
// wired together, behind the editing operations' PlaybackPort.

#include "music/mixer/live_audio.h"
#include "music/transport/transport.h"
#include "composer/ops/playback_port.h"

namespace tembrel::music {

class Playback : public PlaybackPort {
public:
    // On the default output, opened off the UI thread.
    Playback(Timers& timers, TransportSession& session, TransportView& view, LiveAudioView& audioView,
             SampleLookup samples, ContextOpener opener = defaultLiveContextOpener())
        : audio_(timers, [&session]() -> const Project& { return session.project(); }, std::move(samples), audioView,
                 std::move(opener)),
          transport_(audio_, session, view, timers) {
        wire();
    }
    // On contexts made at once (tests).
    Playback(Timers& timers, TransportSession& session, TransportView& view, LiveAudioView& audioView,
             SampleLookup samples, ContextFactory factory)
        : audio_(timers, [&session]() -> const Project& { return session.project(); }, std::move(samples), audioView,
                 std::move(factory)),
          transport_(audio_, session, view, timers) {
        wire();
    }

    // A start still waiting for the output counts as playing: hiding or
    // closing the window, an interruption or an edit that stops playback
    // calls it off, and edits make no previews meanwhile.
    bool isPlaying() const override { return transport_.isPlaying() || transport_.isStarting(); }
    void stopPlayback() override { transport_.stopPlayback(); }
    void previewInstrument(std::string_view type, int pitch, const Track* track) override {
        audio_.previewInstrument(type, pitch, track);
    }
    void updateGraph() override { audio_.updateGraph(); }
    void setSongClip(int index) override { transport_.chooseClip(index); }

    LiveAudio& audio() { return audio_; }
    Transport& transport() { return transport_; }

private:
    void wire() {
        audio_.setOnSuspended([this] {
            if (transport_.isPlaying()) transport_.pausePlayback();
        });
        audio_.setOnOutputLost([this] {
            if (transport_.isPlaying()) transport_.stopPlayback();
        });
    }

    LiveAudio audio_;
    Transport transport_;
};

}  // namespace tembrel::music
