#pragma once
// A transport session over a project and editor state the caller fills in:
// what live tests and benchmarks play.

#include <string>
#include <vector>

#include "music/mixer/live_audio.h"
#include "music/transport/transport_ports.h"
#include "composer/model/editor_state.h"
#include "composer/model/project.h"

namespace tembrel::music::test {

struct PlainSession : TransportSession {
    const Project& project() const override { return data; }
    const EditorState& editor() const override { return state; }
    void followPattern(const std::string& id) override { state.selectedPattern = id; }
    Project data;
    EditorState state;
};

// The transport's and live audio's view, drawing nothing; it keeps the play
// button's state and the notices. Tests override what they look at.
struct QuietView : TransportView, LiveAudioView {
    void setPlayButton(bool playing, const std::string&) override { playButton = playing; }
    void setPlayPending(bool pending) override { playPending = pending; }
    void setPosition(const std::string&) override {}
    void markStep(int) override {}
    void lightBeat(int) override {}
    void markClip(int) override {}
    void setPlayhead(double) override {}
    void setMasterMeter(int) override {}
    void setChannelMeter(const std::string&, double) override {}
    void resetMeters() override {}
    void setAudioReady(const std::string&) override {}
    void notice(const std::string& text) override { notices.push_back(text); }
    bool playButton = false, playPending = false;
    std::vector<std::string> notices;
};

}  // namespace tembrel::music::test
