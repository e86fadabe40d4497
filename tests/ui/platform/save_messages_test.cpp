// Every message the save service can answer reaches an Indonesian user
// translated, and an English user unchanged.

#include <gtest/gtest.h>

#include "composer/i18n/i18n.h"

namespace tembrel {
namespace {

TEST(SaveMessages, EveryHostMessageHasAnIndonesianText) {
    // The English message is itself the lookup key, so rewording one in the service without
    // changing the table loses its translation.
    const char* messages[] = {
        "Invalid file name.",
        "Only .tbq projects and .wav audio can be saved.",
        "File size must be between 1 byte and 300 MB.",
        "Save state unavailable.",
        "Another save is in progress.",
        "Choose a file ending in .tbq.",
        "Choose a file ending in .wav.",
        "Invalid destination.",
        "Expected a binary audio or project chunk.",
        "Invalid save chunk size.",
        "No save is in progress.",
        "File exceeds its declared size.",
        "Save is already closed.",
        "The file transfer is incomplete.",
        "Desktop bridge unavailable.",
    };
    for (const char* message : messages) {
        SCOPED_TRACE(message);
        // Text that comes back unchanged for "id" counts as untranslated.
        EXPECT_NE(trIn("id", message), message);
        EXPECT_EQ(trIn("en", message), message);
    }
    EXPECT_EQ(trIn("id", "Another save is in progress."), "Penyimpanan lain sedang berjalan.");
    // Lookup works in the other direction too: here the Indonesian text is the key and English the
    // result. The composer's own save messages are keyed this way, unlike the host messages above.
    EXPECT_EQ(trIn("en", "Penyimpanan dibatalkan."), "Save cancelled.");
    EXPECT_EQ(trIn("en", "Selesaikan penyimpanan sebelumnya."), "Finish the previous save first.");
}

}  // namespace
}  // namespace tembrel
