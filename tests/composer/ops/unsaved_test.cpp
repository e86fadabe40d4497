// Whether the project holds changes stored nowhere: what a close asks about
// when its autosave fails. Stored means an autosave that was written, or a
// project file the person saved, holding the project as it is now.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composer/i18n/i18n.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

using Step = std::function<void(Rig&)>;

void edit(Rig& r) { r.c().changeTempo(r.c().project().bpm + 1); }
// The autosave waiting for its time, answered as the store answers.
void autosave(Rig& r) {
    r.timers.advance(Composer::AUTOSAVE_DELAY_MS);
    r.async.drain();
}
// An autosave at once (the window hidden, or closing).
void saveNow(Rig& r) {
    r.c().saveLocal();
    r.async.drain();
}
void storeFails(Rig& r) { r.store.failSaves = true; }
void saveFile(Rig& r) {
    r.c().saveProjectFile();
    r.async.drain();
}
void fileFails(Rig& r) { r.saver.fail = std::string("Penyimpanan dibatalkan."); }
// An autosave under way while another edit comes; then the store answers.
void editDuringAutosave(Rig& r) {
    r.timers.advance(Composer::AUTOSAVE_DELAY_MS);
    edit(r);
    r.async.drain();
}
// A note put on the roll and still held: it is in the project already.
void holdNewNote(Rig& r) { ASSERT_TRUE(r.c().addNote(0, 0)); }
void restore(Rig& r) {
    Project stored = r.c().project();
    stored.name = "Stored";
    r.c().adoptProject(stored);
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool unsaved;
};

TEST(UnsavedChanges, FollowTheLastWriteThatStoredTheProject) {
    setLanguage("en");
    const Case cases[] = {
        {"nothing changed", {}, false},
        {"the restored project", {restore}, false},
        {"an edit", {edit}, true},
        {"an edit autosaved", {edit, autosave}, false},
        {"an edit whose autosave failed", {storeFails, edit, autosave}, true},
        {"an edit made while its autosave was written", {edit, editDuringAutosave}, true},
        {"an edit saved as a file, the autosave failing", {storeFails, edit, saveFile}, false},
        {"an edit whose file was not saved", {storeFails, fileFails, edit, saveFile}, true},
        {"an edit after the file", {storeFails, edit, saveFile, edit}, true},
        {"a stored edit, then a failed autosave", {edit, autosave, storeFails, saveNow}, false},
        {"a note still held on the roll", {holdNewNote}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const Step& step : c.steps) step(rig);
        EXPECT_EQ(rig.c().unsavedChanges(), c.unsaved);
    }
}

// The store may answer after the composer has gone (the program ending):
// what the answer updates must still be there (ASan sees it otherwise).
TEST(UnsavedChanges, AnAutosaveEndingAfterTheComposerHasGoneIsHarmless) {
    Rig rig;
    edit(rig);
    rig.c().saveLocal();
    rig.composer.reset();
    EXPECT_TRUE(rig.async.step());
}

}  // namespace
}  // namespace tembrel::testing
