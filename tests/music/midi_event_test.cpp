// What the keyboard takes from a MIDI message, and the names it shows.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "music/midi/midi_event.h"
#include "music/midi/midi_system.h"

namespace tembrel::music {
namespace {

// One row of the table. Fields are filled by position, so their order matters; rows with no kind
// carry zeros for key and value that are never compared.
struct Message {
    const char* name;
    std::vector<unsigned char> bytes;
    std::optional<MidiEvent::Kind> kind;  // none: ignored
    int key, value;
};
// GoogleTest finds this through the argument's namespace, so it must stay beside Message; failures
// then show the row's name instead of raw bytes.
void PrintTo(const Message& m, std::ostream* os) { *os << m.name; }

class Parsing : public ::testing::TestWithParam<Message> {};

TEST_P(Parsing, KeysAndThePedalOnAnyChannelNothingElse) {
    const Message& m = GetParam();
    MidiEvent e;
    const bool taken = parseMidiMessage(m.bytes.data(), m.bytes.size(), e);
    // Stops on a mismatch, so past the return below the optional is sure to hold a kind and may be
    // dereferenced.
    ASSERT_EQ(taken, m.kind.has_value());
    if (!taken) return;
    EXPECT_EQ(e.kind, *m.kind);
    EXPECT_EQ(e.key, m.key);
    EXPECT_EQ(e.value, m.value);
}

using K = MidiEvent::Kind;
// The pedal rows pin the threshold: 64 gives 1, 63 gives 0. A note-off's own velocity, 64 here, is
// reported as 0. Row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Messages, Parsing,
    ::testing::Values(Message{"NoteOn", {0x90, 60, 100}, K::NoteOn, 60, 100},
                      Message{"NoteOnOtherChannel", {0x9F, 61, 1}, K::NoteOn, 61, 1},
                      // Velocity 0 is how many keyboards send their note-offs.
                      Message{"NoteOnVelocityZero", {0x93, 62, 0}, K::NoteOff, 62, 0},
                      Message{"NoteOff", {0x85, 63, 64}, K::NoteOff, 63, 0},
                      Message{"PedalDown", {0xB0, 64, 64}, K::Sustain, 64, 1},
                      Message{"PedalUp", {0xB2, 64, 63}, K::Sustain, 64, 0},
                      Message{"OtherController", {0xB0, 1, 127}, std::nullopt, 0, 0},
                      Message{"PitchBend", {0xE0, 0, 0x40}, std::nullopt, 0, 0},
                      Message{"ProgramChange", {0xC0, 5}, std::nullopt, 0, 0},
                      Message{"Aftertouch", {0xA0, 60, 30}, std::nullopt, 0, 0},
                      Message{"Clock", {0xF8}, std::nullopt, 0, 0},
                      Message{"TruncatedNoteOn", {0x90, 60}, std::nullopt, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected values lie on a line from 1 to 127: 64 gives 0.05 + 0.95 * 63 / 126 = 0.525. Input
// outside that range takes the nearer end's value.
TEST(MidiEvent, VelocityOnTheModelsRange) {
    EXPECT_DOUBLE_EQ(modelVelocity(1), 0.05);
    EXPECT_DOUBLE_EQ(modelVelocity(127), 1.0);
    EXPECT_NEAR(modelVelocity(64), 0.525, 1e-12);
    EXPECT_DOUBLE_EQ(modelVelocity(0), 0.05);
    EXPECT_DOUBLE_EQ(modelVelocity(200), 1.0);
}

TEST(MidiEvent, PortLabelsDropAlsasAddress) {
    EXPECT_EQ(midiPortLabel("Keystation 49:Keystation 49 MIDI 1 20:0"), "Keystation 49:Keystation 49 MIDI 1");
    EXPECT_EQ(midiPortLabel("Midi Through:Midi Through Port-0 14:0"), "Midi Through:Midi Through Port-0");
    // A name that does not end in an address is kept.
    EXPECT_EQ(midiPortLabel("Synth:out"), "Synth:out");
    // The last word has a colon, but "a" is no number, so it does not count as an address.
    EXPECT_EQ(midiPortLabel("Synth a:1"), "Synth a:1");
}

}  // namespace
}  // namespace tembrel::music
