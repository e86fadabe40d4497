#pragma once
// The two tools software agents use on the composer: read the project, and
// replace the notes of one track in one pattern. Transport-free: whatever
// carries an agent's call (the composer's local endpoint, the command-line
// server on a file) hands it here on the composer's thread.

#include <string>
#include <string_view>
#include <vector>

#include "composer/format/json.h"

namespace tembrel {

class Composer;

struct AgentToolDescriptor {
    std::string name;
    std::string title;
    std::string description;
    std::string inputSchema;  // a JSON Schema object, as compact JSON text
    bool readOnlyHint = false;
    bool untrustedContentHint = false;
};

// read_music_project, then replace_pattern_notes.
const std::vector<AgentToolDescriptor>& agentToolDescriptors();

struct AgentToolResult {
    bool ok = false;
    std::string json;     // when ok: the result, a JSON object as compact text
    std::string message;  // otherwise: what the agent is told, in the interface language
};

// Runs one tool. `arguments` is the agent's input as it came (it may be
// missing or of any type). A failing call changes nothing. Both refuse
// while the composer's restore runs.
AgentToolResult runAgentTool(Composer& composer, std::string_view name, const JsonValue& arguments);

}  // namespace tembrel
