#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tembrel {
namespace {

// Restores the interface language after each case.
class TrTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = language(); }
    void TearDown() override { setLanguage(saved_); }
    std::string saved_;
};

TEST(MessageTables, HoldEveryEntry) {
    // 236 plus the native program's own: audio output, file drop, mcp's busy
    // file, decoding unavailable, the device store's failures and copies, the
    // fifteen of MIDI files opened as projects, a running composer that
    // does not answer a second start, the command line's refusal of an
    // output that is its input and of two outputs on one name, the question
    // of a close that would lose the latest changes, and the five of its
    // stems.
    EXPECT_EQ(EN().size(), 272u);
    EXPECT_EQ(ID().size(), 43u);
    for (const char* code : {"PROJECT_PICKER_BUSY", "PROJECT_PICKER_UNAVAILABLE", "PROJECT_TOO_LARGE", "PROJECT_OPEN_FAILED"}) {
        EXPECT_TRUE(EN().contains(code)) << code;
        EXPECT_TRUE(ID().contains(code)) << code;
    }
    for (const char* name : {"Kick 808", "Snare", "Clap", "Sub bass", "Celesta"}) {
        EXPECT_FALSE(ID().contains(name)) << name;
        EXPECT_FALSE(EN().contains(name)) << name;
    }
    EXPECT_EQ(EN().at("Output audio tidak tersedia. Periksa perangkat suara."),
              "No audio output is available. Check your sound device.");
    // Named by constant rather than by a literal in tr(), so the source
    // scan of message_keys_test does not see them.
    for (std::string_view key : {STORE_IN_USE, STORE_FULL, STORE_DAMAGED, RECOVERY_KEPT, RECOVERY_FAILED, STILL_RESTORING,
                                 CLOSE_UNSAVED_TITLE, CLOSE_UNSAVED_MESSAGE})
        EXPECT_TRUE(EN().contains(key)) << key;
}

TEST(MessageTables, KeepTypographicCharacters) {
    EXPECT_EQ(EN().at("Cari suara\u2026"), "Search sounds\u2026");
    EXPECT_FALSE(EN().contains("Cari suara..."));
    EXPECT_EQ(EN().at("Ukuran file harus 1 byte\u201320 MB."), "File size must be between 1 byte and 20 MB.");
    EXPECT_EQ(EN().at("Klik kanan: hapus"), "Right-click: Delete");
    EXPECT_EQ(EN().at("{tracks} track \u00B7 {patterns} pattern"), "{tracks} tracks \u00B7 {patterns} patterns");
    EXPECT_TRUE(EN().at("Tembrel \u2014 studio musik lokal dengan step sequencer, piano roll, mixer, dan ekspor WAV. "
                        "Impor sampel audio sendiri, bekerja offline.")
                    .starts_with("Tembrel \u2014 an offline"));
}

// A shown error goes through tr() again, so no translation may itself be a
// key of its own table (unless it reads the same, as "Tempo BPM" does).
TEST(MessageTables, TranslationsAreNotKeysOfTheSameTable) {
    for (const auto* table : {&EN(), &ID()})
        for (const auto& [key, text] : *table)
            EXPECT_TRUE(text == key || !table->contains(text)) << key << " -> " << text;
}

// Placeholders are the same on both sides of an entry.
TEST(MessageTables, TranslationsKeepTheirPlaceholders) {
    auto names = [](std::string_view s) {
        std::string out;
        for (std::size_t i = s.find('{'); i != std::string_view::npos; i = s.find('{', i + 1))
            out += std::string(s.substr(i, s.find('}', i) - i + 1));
        return out;
    };
    for (const auto* table : {&EN(), &ID()})
        for (const auto& [key, text] : *table) EXPECT_EQ(names(key), names(text)) << key;
}

TEST(DetectLanguage, IndonesianTagsOnly) {
    struct Case {
        const char* tag;
        const char* lang;
    };
    for (const Case& c : {Case{"id", "id"}, {"id-ID", "id"}, {"ID", "id"}, {"in", "id"}, {"in_ID", "id"},
                          {"In-id", "id"}, {"ind", "en"}, {"idn", "en"}, {"en-ID", "en"}, {"fr", "en"},
                          {"", "en"}, {"i", "en"}, {"id.UTF-8", "en"}})
        EXPECT_EQ(detectLanguage(c.tag), c.lang) << c.tag;
}

TEST_F(TrTest, LanguageIsIdOrEn) {
    setLanguage("id");
    EXPECT_EQ(language(), "id");
    setLanguage("fr");
    EXPECT_EQ(language(), "en");
}

TEST_F(TrTest, LooksUpTheCurrentLanguage) {
    struct Case {
        const char* lang;
        const char* key;
        const char* text;
    };
    for (const Case& c : {
             Case{"en", "Studio piano", "Studio piano"},
             {"id", "Studio piano", "Piano studio"},
             {"en", "Kick 808", "Kick 808"},
             {"id", "Kick 808", "Kick 808"},
             {"en", "Another save is in progress.", "Another save is in progress."},
             {"id", "Another save is in progress.", "Penyimpanan lain sedang berjalan."},
             {"en", "Jeda", "Pause"},
             {"id", "Jeda", "Jeda"},
             {"en", "PROJECT_OPEN_FAILED", "Could not read the project file."},
             {"id", "PROJECT_OPEN_FAILED", "File proyek tidak dapat dibuka."},
             // An already translated text passes through unchanged.
             {"en", "Pause", "Pause"},
             {"id", "Penyimpanan lain sedang berjalan.", "Penyimpanan lain sedang berjalan."},
             {"en", "Cari suara...", "Cari suara..."},
         }) {
        setLanguage(c.lang);
        EXPECT_EQ(tr(c.key), c.text) << c.lang << ": " << c.key;
        EXPECT_EQ(trIn(c.lang, c.key), c.text) << c.lang << ": " << c.key;
    }
}

TEST(Tr, FillsPlaceholdersInOnePass) {
    EXPECT_EQ(trIn("en", "{count} nada", {{"count", 0}}), "0 notes");
    EXPECT_EQ(trIn("en", "{count} nada", {{"count", 1}}), "1 notes");
    EXPECT_EQ(trIn("en", "{count} nada"), "{count} notes");
    EXPECT_EQ(trIn("id", "{count} nada", {{"count", 3}}), "3 nada");
    // A name holding braces is shown literally, never filled again.
    EXPECT_EQ(trIn("en", "Pilih {name}", {{"name", "{count}"}, {"count", 5}}), "Select {count}");
    EXPECT_EQ(trIn("en", "Pilih {name}", {{"name", "{name}"}}), "Select {name}");
    EXPECT_EQ(trIn("en", "Bagian {number}: {name}", {{"number", 2}, {"name", "Pattern A"}}), "Section 2: Pattern A");
    EXPECT_EQ(trIn("en", "{count} bagian \u00B7 {seconds}s", {{"count", 4}, {"seconds", 19.2}}),
              "4 sections \u00B7 19.2s");
    EXPECT_EQ(trIn("en", "Pilih {name}", {{"name", ""}}), "Select ");
}

TEST(Tr, LeavesWhatIsNotAPlaceholder) {
    struct Case {
        const char* key;
        const char* text;
    };
    for (const Case& c : {
             Case{"{}", "{}"},
             {"{a b}", "{a b}"},
             {"{x-y}", "{x-y}"},
             {"{{x}}", "{X}"},
             {"{x", "{x"},
             {"x}", "x}"},
             {"{x}{y}{x_1}", "X{y}Z"},
             {"{\u00E9}", "{\u00E9}"},  // letters are ASCII only
         })
        EXPECT_EQ(trIn("en", c.key, {{"x", "X"}, {"x_1", "Z"}}), c.text) << c.key;
}

}  // namespace
}  // namespace tembrel
