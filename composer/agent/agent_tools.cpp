/*
 * Runs the two agent tools against a Composer: one returns the project as JSON text, the other
 * swaps the notes of one track in one pattern. A write never edits the live project. It writes the
 * project out as JSON, splices the agent's notes in, parses and validates the result as if it were
 * a file, and only then hands the finished Project to the composer in a single call. Every refusal
 * comes before that call, so a failed write leaves the project as it was. Outcomes, refusals
 * included, are returned as an AgentToolResult.
 */
#include "composer/agent/agent_tools.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/error.h"
#include "composer/format/json_writer.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/model/project.h"
#include "composer/ops/composer.h"

namespace tembrel {

namespace {

// Both names are used for the descriptors and for the dispatch in runAgentTool, so the advertised
// and the accepted name stay the same.
constexpr std::string_view READ_TOOL = "read_music_project";
constexpr std::string_view WRITE_TOOL = "replace_pattern_notes";

// Told in English whatever the interface language: they are about the
// call's shape, which only the agent sees.
constexpr std::string_view BAD_INPUT = "Supply patternId, trackId, and a notes array.";
constexpr std::string_view NOT_FOUND = "Pattern or track not found.";
constexpr std::string_view BAD_VELOCITY = "Velocity must be between 0.05 and 1.";

// The schema promises what the validator enforces.
static_assert(MAX_NOTES_PER_TRACK == 512 && MIN_PITCH == 24 && MAX_PITCH == 96);
// These two bounds also stand as literals in the write tool's schema and in BAD_VELOCITY. The
// static_assert above does not cover them, so change all of them together.
constexpr double MIN_VELOCITY = 0.05;
constexpr double MAX_VELOCITY = 1;

AgentToolResult failure(std::string_view message) { return {false, {}, std::string(message)}; }

// An object whose members `own` may write itself (answering true).
template <class Own>
void appendObject(std::string& out, const JsonValue& object, Own own) {
    out.push_back('{');
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin()) out.push_back(',');
        appendJsonString(out, it.key());
        out.push_back(':');
        // When `own` answers true it must have written exactly one JSON value, and when it answers
        // false nothing at all; otherwise the text no longer parses.
        if (!own(it.key(), *it)) appendJsonValue(out, *it);
    }
    out.push_back('}');
}

// The project in its autosave form with `notes` in place of the track's
// list in the pattern, for the validator to judge as it judges a file.
std::string candidateText(const Project& project, std::string_view patternId, std::string_view trackId,
                          const JsonValue& notes) {
    // Going through text gives a tree that can be copied member by member, so whatever is not
    // replaced passes through unchanged.
    const JsonDocument current = parseUtf8Json(writeProjectJson(project));
    std::string out;
    appendObject(out, current.root(), [&](std::string_view key, const JsonValue& patterns) {
        if (key != "patterns") return false;
        out.push_back('[');
        bool first = true;
        for (const JsonValue pattern : patterns) {
            if (!first) out.push_back(',');
            first = false;
            if (pattern["id"].string() != patternId) {
                appendJsonValue(out, pattern);
                continue;
            }
            appendObject(out, pattern, [&](std::string_view key, const JsonValue& lists) {
                if (key != "notes") return false;
                appendObject(out, lists, [&](std::string_view key, const JsonValue&) {
                    // A list is swapped only where its key already exists; none is added.
                    // replaceNotes therefore looks the track up in the pattern first.
                    if (key != trackId) return false;
                    appendJsonValue(out, notes);
                    return true;
                });
                return true;
            });
        }
        out.push_back(']');
        return true;
    });
    return out;
}

// Both bounds are included: 0.05 and 1 pass, 0.04 does not. An entry that is not an object, or has
// no numeric velocity, fails here too and so gets the velocity message.
bool velocityOk(const JsonValue& note) {
    if (!note.isObject()) return false;
    const JsonValue v = note["velocity"];
    return v.isNumber() && std::isfinite(v.number()) && v.number() >= MIN_VELOCITY && v.number() <= MAX_VELOCITY;
}

AgentToolResult readProject(const Composer& composer) { return {true, writeProjectJson(composer.project()), {}}; }

AgentToolResult replaceNotes(Composer& composer, const JsonValue& input) {
    // Only the outer shape is judged here. An id that is missing or not a string is answered with
    // NOT_FOUND further down.
    if (!input.isObject() || !input["notes"].isArray()) return failure(BAD_INPUT);
    const JsonValue patternArg = input["patternId"], trackArg = input["trackId"], notes = input["notes"];

    const Project& project = composer.project();
    const Pattern* pattern = patternArg.isString() ? project.findPattern(patternArg.string()) : nullptr;
    if (!pattern || !trackArg.isString() || !pattern->find(trackArg.string())) return failure(NOT_FOUND);
    // Own copies, because `pattern` points into the composer's project, which the edit below
    // changes, while the reply still needs both ids afterwards.
    const std::string patternId = pattern->id, trackId(trackArg.string());

    for (const JsonValue note : notes)
        if (!velocityOk(note)) return failure(BAD_VELOCITY);

    Project edited;
    const std::string text = candidateText(project, patternId, trackId, notes);
    JsonDocument candidate;
    try {
        candidate = parseUtf8Json(text);
    } catch (const UserError&) {
        // Only an entry's extra members can nest past the parser's limit.
        return failure(tr("Data nada tidak valid."));
    }
    try {
        // Pitch, step, length and the number of notes are not checked in this function before this
        // point; the validator judges them with the rest of the project.
        edited = validateProject(candidate.root());
    } catch (const UserError& e) {
        return failure(tr(e.what()));
    }

    // The only change to the composer, reached once everything above has succeeded. The ids tell
    // it which pattern and track were edited.
    composer.applyAgentEdit(std::move(edited), patternId, trackId);

    std::string out = "{\"patternId\":";
    appendJsonString(out, patternId);
    out += ",\"trackId\":";
    appendJsonString(out, trackId);
    // Counts the entries the agent sent; it is not read back from the project.
    out += ",\"noteCount\":" + std::to_string(notes.size()) + "}";
    return {true, std::move(out), {}};
}

}  // namespace

const std::vector<AgentToolDescriptor>& agentToolDescriptors() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The two closing flags are readOnlyHint and untrustedContentHint: the read tool
    // sets both, the write tool neither.
    static const std::vector<AgentToolDescriptor> tools = {
        {std::string(READ_TOOL), "Read music project",
         "Read tracks, patterns, notes, song order, tempo, and mixer settings from this composer.",
         R"({"type":"object","properties":{},"additionalProperties":false})", true, true},
        {std::string(WRITE_TOOL), "Write pattern notes",
         "Replace the notes of one track in an existing pattern and update the visible editor. One step is a "
         "sixteenth note; pitches use MIDI numbers. The change can be undone.",
         R"({"type":"object","properties":{"patternId":{"type":"string"},"trackId":{"type":"string"},)"
         R"("notes":{"type":"array","maxItems":512,"items":{"type":"object","properties":{)"
         R"("step":{"type":"integer","minimum":0,"maximum":63},)"
         R"("pitch":{"type":"integer","minimum":24,"maximum":96},)"
         R"("length":{"type":"integer","minimum":1,"maximum":64},)"
         R"("velocity":{"type":"number","minimum":0.05,"maximum":1}},)"
         R"("required":["step","pitch","length","velocity"],"additionalProperties":false}}},)"
         R"("required":["patternId","trackId","notes"],"additionalProperties":false})",
         false, false},
    };
    return tools;
}

// The restore check comes before the name is looked at, so even an unknown tool is told to wait.
// `arguments` is ignored for a read.
AgentToolResult runAgentTool(Composer& composer, std::string_view name, const JsonValue& arguments) {
    // The project is still the demo the restore will replace: a read would
    // describe the wrong music and a write would be lost.
    if (composer.restoring()) return failure(tr(STILL_RESTORING));
    if (name == READ_TOOL) return readProject(composer);
    if (name == WRITE_TOOL) return replaceNotes(composer, arguments);
    return failure("Unknown tool: " + std::string(name));
}

}  // namespace tembrel
