/*
 * Checks the text written for a project, down to the byte, and that reading it back loses nothing.
 * A small project built in memory is written without audio, with audio from a callback, and with a
 * callback that has none, which must raise an error. The last test sends written text through the
 * validator and compares whole projects, after evening out the note ids that reading replaces.
 */
#include "composer/format/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "composer/format/base64.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "project_fixture.h"

namespace tembrel {
namespace {

// The values are picked for their spelling: quotes, a control character and a slash in names, a
// negative zero, a number in exponent form and one needing 16 digits.
Project smallProject() {
    Project p;
    p.samples.push_back({"sample_k", "Kick \"one\"", "k.wav", "audio/wav", 4, 0.5800000000000001, 36, true});
    p.name = "Lagu \xC3\xA9\n\t\x01/";
    p.bpm = 100;
    p.swing = 0;
    p.master = 0.75;
    p.tracks.push_back({"t1", "sample_k", "Kick", 1e-7, -0.0, 0.42, true, false});
    Pattern pat{"p1", "Pattern A", 16, {{"t1", {{"n1", 2, 36, 1, 0.7}}}}};
    p.patterns.push_back(pat);
    p.song = {"p1", "p1"};
    return p;
}

// Member order is part of the expected text. The slash and the é stay as they are, and without a
// callback no data member is written.
TEST(ProjectWriter, ExactBytesOfASmallProject) {
    EXPECT_EQ(writeProjectJson(smallProject()),
              R"({"app":"morvelle","version":2,"samples":[{"id":"sample_k","name":"Kick \"one\"","fileName":"k.wav",)"
              R"("mime":"audio/wav","bytes":4,"duration":0.5800000000000001,"pitch":36,"drum":true}],)"
              "\"name\":\"Lagu \xC3\xA9\\n\\t\\u0001/\",\"bpm\":100,\"swing\":0,\"master\":0.75,"
              R"("tracks":[{"id":"t1","type":"sample_k","name":"Kick","volume":1e-7,"pan":0,"reverb":0.42,"mute":true,"solo":false}],)"
              R"("patterns":[{"id":"p1","name":"Pattern A","length":16,"notes":{"t1":[{"id":"n1","step":2,"pitch":36,"length":1,"velocity":0.7}]}}],)"
              R"("song":["p1","p1"]})");
}

TEST(ProjectWriter, DataIsTheBase64OfEachSample) {
    std::vector<std::uint8_t> audio{'R', 'I', 'F', 'F'};
    // The span only points into audio, so the vector must outlive the call.
    std::string text = writeProjectJson(smallProject(), [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
        if (s.id == "sample_k") return std::span<const std::uint8_t>(audio);
        return std::nullopt;
    });
    // Four bytes make one full group, UklG, and one left-over byte, which gives Rg and two padding
    // signs.
    EXPECT_NE(text.find(R"("drum":true,"data":"UklGRg=="})"), std::string::npos);
}

TEST(ProjectWriter, MissingAudioNamesTheSample) {
    setLanguage("id");
    try {
        writeProjectJson(smallProject(), [](const SampleInfo&) { return std::optional<std::span<const std::uint8_t>>(); });
        // Reached only if nothing was thrown.
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Sampel hilang: Kick \"one\"");
    }
    setLanguage("en");
}

// Finite values use the shortest digits that read back as the same double, and NaN, which JSON
// lacks, becomes null.
TEST(ProjectWriter, NumbersAsJavaScriptWritesThem) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{0.7, "0.7"}, {100, "100"}, {-0.0, "0"}, {1e21, "1e+21"}, {0.1 + 0.2, "0.30000000000000004"},
                 {123456789012, "123456789012"}, {-1.5, "-1.5"}, {NAN, "null"}};
    for (const auto& c : cases) {
        std::string out;
        appendJsonNumber(out, c.v);
        EXPECT_EQ(out, c.text);
    }
}

// Writing a validated project and validating it again gives the same
// project apart from note ids.
TEST(ProjectWriter, RoundTrip) {
    Project first = testing::validateText(testing::projectText({{"name", "\"Caf\xC3\xA9 \\\"x\\\" \\u2028\""}}));
    Project second = testing::validateText(writeProjectJson(first));
    ASSERT_EQ(first.patterns.size(), second.patterns.size());
    for (std::size_t i = 0; i < first.patterns.size(); ++i)
        for (std::size_t j = 0; j < first.patterns[i].notes.size(); ++j)
            for (std::size_t k = 0; k < first.patterns[i].notes[j].notes.size(); ++k) {
                // The ids must differ first. They are then copied across so that the projects can
                // be compared whole.
                EXPECT_NE(second.patterns[i].notes[j].notes[k].id, first.patterns[i].notes[j].notes[k].id);
                second.patterns[i].notes[j].notes[k].id = first.patterns[i].notes[j].notes[k].id;
            }
    EXPECT_EQ(second, first);

    Project small = smallProject();
    Project again = testing::validateText(writeProjectJson(small));
    again.patterns[0].notes[0].notes[0].id = "n1";
    small.tracks[0].pan = 0;  // -0 is written as 0
    EXPECT_EQ(again, small);
    EXPECT_EQ(writeProjectJson(again), writeProjectJson(small));
}

}  // namespace
}  // namespace tembrel
