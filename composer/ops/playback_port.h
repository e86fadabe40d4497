#pragma once
// What the editing operations need of playback. The transport and mixer
// implement it; the composer works without one (headless tools, tests).
// Every method is called on the UI thread.

#include <string_view>

namespace tembrel {

struct Track;

class PlaybackPort {
public:
    virtual ~PlaybackPort() = default;

    // True while the transport is running (pattern or song mode).
    virtual bool isPlaying() const = 0;
    // Stops the transport and silences every live voice; does nothing when
    // stopped already.
    virtual void stopPlayback() = 0;
    // Sounds one note of an instrument (a preset type or a sample id) at a
    // pitch, through the track's channel when track is given. Makes the live
    // context on first use; a failure is the implementation's to report.
    virtual void previewInstrument(std::string_view type, int pitch, const Track* track) = 0;
    // Pushes the project's mixer values into the live graph; does nothing
    // while no live graph exists.
    virtual void updateGraph() = 0;
    // Song playback starts from this entry of the song next time (the
    // transport's next and current clip).
    virtual void setSongClip(int index) { (void)index; }
};

}  // namespace tembrel
