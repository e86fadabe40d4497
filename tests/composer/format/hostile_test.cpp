// Hostile and oversized inputs end in the right message or a clean result.
#include <gtest/gtest.h>

#include <chrono>

#include "composer/format/base64.h"
#include "project_fixture.h"

namespace tembrel {
namespace {

using testing::projectText;
using testing::validateText;
using testing::validationError;

// The expected messages are Indonesian, so the language is set before each test and put back to
// English afterwards, which keeps the change from reaching tests that run later in the same
// program.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("id"); }
    void TearDown() override { setLanguage("en"); }
};

TEST_F(Hostile, HugeListsAreRefusedByTheirSize) {
    std::string many = "[";
    // The result is well-formed JSON of about 600 kB, so what gets refused below is its use in the
    // project, not its syntax.
    for (int i = 0; i < 300000; ++i) many += i ? ",0" : "0";
    many += "]";
    EXPECT_EQ(validationError(projectText({{"tracks", many}})), "Format proyek Tembrel tidak valid.");
    EXPECT_EQ(validationError(projectText({{"samples", many}})), "Maksimal 32 sampel.");
    EXPECT_EQ(validationError(projectText({{"song", many}})), "Susunan lagu tidak valid.");
    EXPECT_EQ(validationError(projectText(
                  {{"patterns", R"([{"id":"p1","length":32,"notes":{"t1":)" + many + R"(,"t2":[]}}])"}})),
              "Terlalu banyak nada dalam track.");
    // A huge list under a name that is no track is dropped.
    EXPECT_EQ(validationError(projectText(
                  {{"patterns", R"([{"id":"p1","length":32,"notes":{"zz":)" + many + R"(,"t2":[]}}])"}})),
              "");
}

TEST_F(Hostile, NumberLikeTextsFallBack) {
    // The bare 1e400 is valid JSON, so it has to be caught when the tempo is read, as an infinite
    // value, and not by the parser.
    for (const char* bpm : {R"("NaN")", R"("-Infinity")", R"("1e400")", "1e400", "-1e400", R"("12px")", R"("0x20")", "[]"}) {
        Project p = validateText(projectText({{"bpm", bpm}}));
        EXPECT_EQ(p.bpm, 100) << bpm;
    }
    // This underflows to 0, which is still finite, so it ends at 40 instead of falling back to
    // 100.
    EXPECT_EQ(validateText(projectText({{"bpm", R"("1e-400")"}})).bpm, 40);
    // Unlike the tempo, an infinite version has no fallback and refuses the project.
    EXPECT_EQ(validationError(projectText({{"version", "2e400"}})), "Format proyek Tembrel tidak valid.");
}

TEST_F(Hostile, InvalidTextInNamesIsRepaired) {
    // The five replacement characters are one for the stray FF, one for the lone escaped
    // surrogate, and three for ED A0 80, whose bytes are replaced one by one.
    Project p = validateText(projectText({{"name", "\"a\xFF\\ud800\xED\xA0\x80z\""}}));
    EXPECT_EQ(p.name, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST_F(Hostile, ALongNameInsideAnArrayIsCutTo70Units) {
    std::string name = "[" + std::string(1, '"') + std::string(10'000'000, 'n') + "\"" + ",1]";
    EXPECT_EQ(validateText(projectText({{"name", name}})).name, std::string(70, 'n'));
}

TEST_F(Hostile, FullSizeSampleDataReadsAndDecodes) {
    std::vector<std::uint8_t> audio(20 * 1024 * 1024);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 131);
    // The stated count must match the audio: 20 * 1024 * 1024 = 20971520.
    std::string sample = R"([{"id":"sample_a1","bytes":20971520,"duration":1,"pitch":60,"drum":true,"data":")" +
                         bytesToBase64(audio) + "\"}]";
    std::string text = projectText({{"samples", sample}});
    const ProjectFileContents contents = readProjectText(text);
    ASSERT_EQ(contents.project.samples.size(), 1u);
    ASSERT_EQ(contents.samples.size(), 1u);
    ASSERT_TRUE(contents.samples[0].data);
    EXPECT_EQ(base64ToBytes(*contents.samples[0].data), audio);
}

}  // namespace
}  // namespace tembrel
