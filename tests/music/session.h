#pragma once
// A transport session over a project and editor state the caller fills in:
// what live tests and benchmarks play.

#include <string>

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

}  // namespace tembrel::music::test
