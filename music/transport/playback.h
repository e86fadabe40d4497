#pragma once
// Playback as the composer sees it: the live audio and the transport
// wired together, behind the editing operations' PlaybackPort.

#include "music/mixer/live_audio.h"
#include "music/transport/transport.h"
#include "composer/ops/playback_port.h"

namespace tembrel::music {

class Playback : public PlaybackPort {
public:
    Playback(Timers& timers, TransportSession& session, TransportView& view, LiveAudioView& audioView,
             SampleLookup samples, ContextFactory factory = defaultLiveContextFactory())
        : audio_(timers, [&session]() -> const Project& { return session.project(); }, std::move(samples), audioView,
                 std::move(factory)),
          transport_(audio_, session, view, timers) {
        audio_.setOnSuspended([this] {
            if (transport_.isPlaying()) transport_.pausePlayback();
        });
        audio_.setOnOutputLost([this] {
            if (transport_.isPlaying()) transport_.stopPlayback();
        });
    }

    bool isPlaying() const override { return transport_.isPlaying(); }
    void stopPlayback() override { transport_.stopPlayback(); }
    void previewInstrument(std::string_view type, int pitch, const Track* track) override {
        audio_.previewInstrument(type, pitch, track);
    }
    void updateGraph() override { audio_.updateGraph(); }
    void setSongClip(int index) override { transport_.chooseClip(index); }

    LiveAudio& audio() { return audio_; }
    Transport& transport() { return transport_; }

private:
    LiveAudio audio_;
    Transport transport_;
};

}  // namespace tembrel::music
