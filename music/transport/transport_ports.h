#pragma once
// What the transport needs around it, each behind a small interface: the
// live sound (the mixer on the live context), the composer's project and
// editor state, and the controls that playback marks. The program wires
// the real ones; tests observe fakes.

#include <exception>
#include <functional>
#include <string>

#include "composer/model/editor_state.h"
#include "composer/model/project.h"

namespace tembrel::music {

// The live sound. LiveAudio implements it on the live context.
class LiveSound {
public:
    virtual ~LiveSound() = default;
    // Makes audio ready, then calls done on the UI thread with null or the
    // failure (a UserError). done may run before this returns; silence()
    // before it ran calls it off, and then it never runs.
    virtual void ensureAudio(std::function<void(std::exception_ptr)> done) = 0;
    // The live context's clock, in seconds; 0 before there is one.
    virtual double currentTime() const = 0;
    virtual bool hasGraph() const = 0;
    virtual void updateGraph() = 0;
    virtual void silence() = 0;
    // Voices of every note of the audible tracks starting on that step.
    // Returns false when some voice could not be made (a sample whose audio
    // is missing); the others still sound.
    virtual bool playStep(const Pattern& pattern, int step, double when) = 0;
    // A metronome click straight into the compressor.
    virtual void click(double time, bool accent) = 0;
    // Peak of the meter taps' last window, 0..1 (|byte - 128| / 128).
    virtual double masterLevel() = 0;
    // Calls fn for each channel of the live graph with its level.
    virtual void channelLevels(const std::function<void(const std::string& trackId, double level)>& fn) = 0;
};

// The composer's side: the current project and the editor state.
class TransportSession {
public:
    virtual ~TransportSession() = default;
    virtual const Project& project() const = 0;
    // Mode, loop, metronome, selected pattern, edit tab.
    virtual const EditorState& editor() const = 0;
    // Selects the pattern and redraws every view (song mode follows the song).
    virtual void followPattern(const std::string& patternId) = 0;
};

// The controls playback marks. Texts are final (already translated).
class TransportView {
public:
    virtual ~TransportView() = default;
    // The play button: pause icon and label "Jeda" while playing, play icon
    // and "Putar" otherwise; label is that text in the current language.
    virtual void setPlayButton(bool playing, const std::string& label) = 0;
    // A start waits for the output to open: the play button shows it (a
    // press now calls the start off), until false.
    virtual void setPlayPending(bool pending) = 0;
    // "bar:beat:step" digits; the view adds the caption "bar : beat : step".
    virtual void setPosition(const std::string& text) = 0;
    // Step cells with data-step == step get `current`; -1 clears them all.
    virtual void markStep(int step) = 0;
    // Beat light i is lit exactly when i == beat; -1 lights none.
    virtual void lightBeat(int beat) = 0;
    // Song clip i gets `playing` exactly when i == clip; -1 marks none.
    virtual void markClip(int clip) = 0;
    // Left edge in percent of the piano grid; a negative value hides it.
    virtual void setPlayhead(double percent) = 0;
    // The first `cells` of the 10 master meter cells are on.
    virtual void setMasterMeter(int cells) = 0;
    virtual void setChannelMeter(const std::string& trackId, double percent) = 0;
    // Every master cell off, every channel meter at 0 %.
    virtual void resetMeters() = 0;
    // The one transient notice.
    virtual void notice(const std::string& text) = 0;
};

}  // namespace tembrel::music
