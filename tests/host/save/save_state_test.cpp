// The save slot and its checks, against a real folder.

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "host/save/save_state.h"
#include "tests/host/support/temp_folder.h"

namespace tembrel::host {
namespace {

using testing::TempFolder;
using testing::asBytes;
using testing::readFile;
using testing::writeFile;

// Checks the save rules from the inside out: first the free functions that judge a name, size or
// extension, then the slot that carries a save from idle through choosing to open and back. Slot
// tests call enterChoosing, completeChoice, append and finish or cancel in that order, or break
// the order on purpose. Bytes collect in a temporary file beside the destination, which stays
// untouched until finish succeeds. Assertions therefore look at the answer, the slot and the
// folder's entries together. The last tests cover destruction with a save open and an exception
// thrown during a write.
struct RequestCase {
    const char* why;
    std::string name;
    std::uint64_t size;
    std::optional<std::string> error;
};

TEST(CheckSaveRequest, RefusesInCheckOrder) {
    const std::string invalid = "Invalid file name.";
    const std::string onlyTbqWav = "Only .tbq projects and .wav audio can be saved.";
    // The MB in this message is 1024 * 1024 bytes: 300 * 1,048,576 = 314,572,800, which is the
    // largest size accepted in the table; one byte more is refused.
    const std::string badSize = "File size must be between 1 byte and 300 MB.";
    // 78 two-byte letters and ".tbq": 160 bytes but only 82 characters.
    std::string accented;
    // The loop yields 156 bytes and the extension adds 4. Prefixing "x" makes 161 bytes but only
    // 83 characters, so the two rows show that the limit counts bytes.
    for (int i = 0; i < 78; ++i) accented += "\xC3\xA9";
    // The row with "a|b.txt" and size 0 breaks the name, extension and size rules at once, and its
    // expected error fixes the name check as the first. The NUL row passes a length of 7 because
    // the string would otherwise end at the NUL. Literals such as "a\x7f" "b.tbq" are split
    // because a hex escape would swallow the following b as another digit.
    const RequestCase cases[] = {
        {"plain project", "song.tbq", 10, std::nullopt},
        {"plain audio", "a.b.wav", 10, std::nullopt},
        {"160 bytes pass", accented + ".tbq", 1, std::nullopt},
        {"161 bytes fail though every character is allowed", "x" + accented + ".tbq", 1, invalid},
        {"empty name has no extension", "", 1, onlyTbqWav},
        {"slash", "a/b.tbq", 1, invalid},
        {"name check comes before extension and size", "a|b.txt", 0, invalid},
        {"less-than", "a<b.tbq", 1, invalid},
        {"greater-than", "a>b.tbq", 1, invalid},
        {"colon", "a:b.tbq", 1, invalid},
        {"double quote", "a\"b.tbq", 1, invalid},
        {"backslash", "a\\b.tbq", 1, invalid},
        {"question mark", "a?b.tbq", 1, invalid},
        {"asterisk", "a*b.tbq", 1, invalid},
        {"C0 control", "a\tb.tbq", 1, invalid},
        {"NUL", std::string("a\0b.tbq", 7), 1, invalid},
        {"DEL", "a\x7f" "b.tbq", 1, invalid},
        {"C1 control U+0085", "a\xC2\x85" "b.tbq", 1, invalid},
        {"U+00A0 is not a control", "a\xC2\xA0" "b.tbq", 1, std::nullopt},
        {"malformed UTF-8", "a\xC3.tbq", 1, invalid},
        {"leading dot only", ".tbq", 1, onlyTbqWav},
        {"dot-dot", "..", 1, onlyTbqWav},
        {"upper-case extension", "song.TBQ", 1, onlyTbqWav},
        {"trailing dot", "song.", 1, onlyTbqWav},
        {"other extension", "song.json", 1, onlyTbqWav},
        {"size 0", "song.tbq", 0, badSize},
        {"largest size", "song.wav", 314572800, std::nullopt},
        {"one byte more", "song.wav", 314572801, badSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(checkSaveRequest(c.name, c.size), c.error);
    }
}

TEST(FileExtension, FollowsTheLastFullStop) {
    EXPECT_EQ(fileExtension("a.b.tbq"), "tbq");
    // The last full stop has another character before it, here a full stop, so what follows counts
    // as an extension. In ".tbq" the only full stop leads the name, and there is none.
    EXPECT_EQ(fileExtension("..tbq"), "tbq");
    // An empty extension and no extension are different answers: a trailing full stop gives "",
    // while a name without a usable full stop gives nullopt.
    EXPECT_EQ(fileExtension("song."), "");
    EXPECT_EQ(fileExtension("a.."), "");
    EXPECT_EQ(fileExtension(".tbq"), std::nullopt);
    EXPECT_EQ(fileExtension("."), std::nullopt);
    // An exception to the trailing full stop rule: "a.." yields an empty extension, but ".." as a
    // whole name yields none.
    EXPECT_EQ(fileExtension(".."), std::nullopt);
    EXPECT_EQ(fileExtension(""), std::nullopt);
    EXPECT_EQ(fileExtension("song"), std::nullopt);
}

TEST(TemporaryFileName, NamesProcessAndTime) {
    std::regex shape(R"(\.tembrel-(\d+)-(\d+)\.tmp)");
    std::smatch parts;
    std::string name = temporaryFileName();
    ASSERT_TRUE(std::regex_match(name, parts, shape)) << name;
    EXPECT_EQ(parts[1], std::to_string(::getpid()));
    // The bound is 1.6e18, so the second number must be on the scale of nanoseconds since the Unix
    // epoch; the same time in microseconds would be a thousand times too small to pass.
    EXPECT_GT(std::stoull(parts[2]), 1'600'000'000'000'000'000ull);
}

class SaveSlot : public ::testing::Test {
protected:
    // Runs begin_save's slot steps as if the dialog had chosen `path`.
    Answer<BeginSaveAnswer> open(const std::filesystem::path& path, std::uint64_t size,
                                 std::string_view extension = "tbq") {
        auto entered = state.enterChoosing();
        // Carries the refusal over into the answer type of completeChoice, so a test sees one kind
        // of result whichever step failed.
        if (!entered.ok()) return Answer<BeginSaveAnswer>::fail(*entered.error);
        return state.completeChoice(DialogOutcome::chosen(path), extension, size);
    }

    TempFolder folder;
    // Declared after folder so that it is destroyed first: a test may end with a save still open,
    // and the temporary file is then removed while its folder still exists.
    SaveState state;
};

TEST_F(SaveSlot, ReplacesAnExistingFileOnlyAtFinish) {
    auto destination = folder / "song.tbq";
    writeFile(destination, "old contents");
    const std::string fresh = "new project bytes";

    auto begun = open(destination, fresh.size());
    ASSERT_TRUE(begun.ok()) << *begun.error;
    EXPECT_FALSE(begun.value.cancelled);
    EXPECT_EQ(state.slot(), SaveState::Slot::Open);
    auto temporary = state.temporaryPath();
    ASSERT_TRUE(temporary);
    // The temporary file shares the destination's folder, and so normally its file system;
    // rename(2) cannot move a file from one file system to another.
    EXPECT_EQ(temporary->parent_path(), folder.path());
    EXPECT_TRUE(std::regex_match(temporary->filename().string(), std::regex(R"(\.tembrel-\d+-\d+\.tmp)")));

    EXPECT_TRUE(state.append(asBytes(fresh.substr(0, 4))).ok());
    EXPECT_TRUE(state.append(asBytes(fresh.substr(4))).ok());
    // All 17 declared bytes are written by now, 4 and then 13, yet the old file is still in place
    // because only finish replaces it.
    EXPECT_EQ(readFile(destination), "old contents");

    auto finished = state.finish();
    ASSERT_TRUE(finished.ok()) << *finished.error;
    EXPECT_EQ(readFile(destination), fresh);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveSlot, SecondBeginIsRefusedWhileChoosingOrOpen) {
    ASSERT_TRUE(state.enterChoosing().ok());
    // A refused begin must not change the slot, or it would break the save that holds it. The same
    // is checked again once the file is open.
    EXPECT_EQ(state.enterChoosing().error, "Another save is in progress.");
    EXPECT_EQ(state.slot(), SaveState::Slot::Choosing);
    ASSERT_TRUE(state.completeChoice(DialogOutcome::chosen(folder / "a.tbq"), "tbq", 4).ok());
    EXPECT_EQ(state.enterChoosing().error, "Another save is in progress.");
    EXPECT_EQ(state.slot(), SaveState::Slot::Open);
}

TEST_F(SaveSlot, DismissedOrFailedDialogLeavesIdleAndCreatesNothing) {
    ASSERT_TRUE(state.enterChoosing().ok());
    // Dismissing the dialog is a normal outcome, answered with cancelled set and no error. A
    // failed dialog is an error that carries the dialog's own message.
    auto dismissed = state.completeChoice(DialogOutcome::dismissed(), "tbq", 4);
    ASSERT_TRUE(dismissed.ok());
    EXPECT_TRUE(dismissed.value.cancelled);
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);

    ASSERT_TRUE(state.enterChoosing().ok());
    EXPECT_EQ(state.completeChoice(DialogOutcome::failed("dialog crashed"), "tbq", 4).error, "dialog crashed");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(SaveSlot, ChosenPathMustKeepTheExtension) {
    struct Case {
        std::string chosen;
        std::string extension;
        std::optional<std::string> error;
    } cases[] = {
        {"notes.txt", "tbq", "Choose a file ending in .tbq."},
        {"noextension", "tbq", "Choose a file ending in .tbq."},
        {".tbq", "tbq", "Choose a file ending in .tbq."},
        {"take.TBQ.mp3", "wav", "Choose a file ending in .wav."},
        {"SONG.TBQ", "tbq", std::nullopt},  // letter case does not matter here
        {"mix.Wav", "wav", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Letter case is ignored when the chosen path is compared, whereas checkSaveRequest
        // refuses "song.TBQ" as a requested name.
        auto answer = open(folder / c.chosen, 1, c.extension);
        EXPECT_EQ(answer.error, c.error);
        // An accepted row has an open slot and a temporary file, so it is cancelled here;
        // otherwise the next row's begin would be refused as a second save.
        if (answer.ok()) {
            ASSERT_TRUE(state.cancel().ok());
        }
        EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
        EXPECT_TRUE(folder.entries().empty());
    }
}

TEST_F(SaveSlot, DestinationNeedsAParentFolderThatExists) {
    // A bare file name has an empty parent path, so there is no folder to put the temporary file
    // in. A parent that is named but missing gets the system's message instead.
    EXPECT_EQ(open("song.tbq", 1).error, "Invalid destination.");
    EXPECT_EQ(open(folder / "missing" / "song.tbq", 1).error, "No such file or directory");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveSlot, ChunkSizesAndOverrun) {
    const std::string megabyte(MAX_SAVE_CHUNK, 'm');
    // The declared size leaves exactly 3 bytes after one full chunk: "four" would overrun by one
    // byte, and "end" then completes the file.
    ASSERT_TRUE(open(folder / "big.wav", MAX_SAVE_CHUNK + 3, "wav").ok());
    EXPECT_EQ(state.append({}).error, "Invalid save chunk size.");
    // One byte over the limit is refused as a chunk size, even though it would fit the declared
    // size. The next line shows that the limit itself is allowed.
    EXPECT_EQ(state.append(asBytes(megabyte + "x")).error, "Invalid save chunk size.");
    EXPECT_TRUE(state.append(asBytes(megabyte)).ok());
    EXPECT_EQ(state.append(asBytes("four")).error, "File exceeds its declared size.");
    // Nothing of the refused chunk was written and the save is still usable.
    EXPECT_EQ(std::filesystem::file_size(*state.temporaryPath()), MAX_SAVE_CHUNK);
    EXPECT_EQ(state.slot(), SaveState::Slot::Open);
    EXPECT_TRUE(state.append(asBytes("end")).ok());
    ASSERT_TRUE(state.finish().ok());
    EXPECT_EQ(readFile(folder / "big.wav"), megabyte + "end");
}

TEST_F(SaveSlot, IncompleteFinishDeletesTheTemporaryFile) {
    auto destination = folder / "song.tbq";
    writeFile(destination, "keep me");
    ASSERT_TRUE(open(destination, 10).ok());
    ASSERT_TRUE(state.append(asBytes("12345")).ok());
    // Only 5 of the 10 declared bytes arrived. A finish that comes too early ends the save, so the
    // caller cannot append the rest and try again.
    EXPECT_EQ(state.finish().error, "The file transfer is incomplete.");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
    EXPECT_EQ(readFile(destination), "keep me");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
}

TEST_F(SaveSlot, CommandsWithoutAnOpenSave) {
    EXPECT_EQ(state.append(asBytes("x")).error, "No save is in progress.");
    EXPECT_EQ(state.finish().error, "No save is in progress.");
    // Cancel succeeds on an idle slot, so a caller can clean up without knowing how far the save
    // got.
    EXPECT_TRUE(state.cancel().ok());
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);

    ASSERT_TRUE(state.enterChoosing().ok());
    EXPECT_EQ(state.append(asBytes("x")).error, "No save is in progress.");
    EXPECT_EQ(state.slot(), SaveState::Slot::Choosing);
    // Unlike append, a refused finish also empties the slot, even while a dialog is still being
    // waited for.
    EXPECT_EQ(state.finish().error, "No save is in progress.");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);

    ASSERT_TRUE(state.enterChoosing().ok());
    EXPECT_TRUE(state.cancel().ok());
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveSlot, CancelDiscardsAnOpenSave) {
    auto destination = folder / "song.tbq";
    writeFile(destination, "keep me");
    ASSERT_TRUE(open(destination, 10).ok());
    ASSERT_TRUE(state.append(asBytes("12345")).ok());
    EXPECT_TRUE(state.cancel().ok());
    EXPECT_EQ(readFile(destination), "keep me");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
}

TEST_F(SaveSlot, AChoiceThatCompletesLateDiscardsWhatItFinds) {
    // Save A is cancelled while its dialog is open; B opens; A's dialog
    // answers late and takes the slot over, discarding B's file.
    ASSERT_TRUE(state.enterChoosing().ok());
    ASSERT_TRUE(state.cancel().ok());
    ASSERT_TRUE(open(folder / "b.tbq", 4).ok());
    // completeChoice does not insist that the slot is still choosing: it drops the open save it
    // finds and installs its own.
    auto late = state.completeChoice(DialogOutcome::chosen(folder / "a.tbq"), "tbq", 4);
    ASSERT_TRUE(late.ok());
    // The single entry is A's new temporary file; had B's been left behind there would be two.
    EXPECT_EQ(folder.entries().size(), 1u);
    ASSERT_TRUE(state.append(asBytes("AAAA")).ok());
    ASSERT_TRUE(state.finish().ok());
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tbq"});
}

// A chosen link is written through, so the link survives the save; a
// chosen folder is refused before anything is written.
TEST_F(SaveSlot, WritesThroughALinkAndRefusesAFolder) {
    writeFile(folder / "real.tbq", "old");
    // The link's target is relative, so it resolves against the folder that holds the link and not
    // against the working directory.
    std::filesystem::create_symlink("real.tbq", folder / "link.tbq");
    ASSERT_TRUE(open(folder / "link.tbq", 3).ok());
    ASSERT_TRUE(state.append(asBytes("new")).ok());
    ASSERT_TRUE(state.finish().ok());
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.tbq"));
    EXPECT_EQ(readFile(folder / "real.tbq"), "new");

    std::filesystem::create_directory(folder / "folder.tbq");
    // The refusal comes from completeChoice itself, before a temporary file is made, as the list
    // of entries below confirms.
    EXPECT_EQ(open(folder / "folder.tbq", 3).error, "Is a directory");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"folder.tbq", "link.tbq", "real.tbq"}));
}

TEST(SaveStateLifetime, ClosingTheProgramDeletesAnOpenTemporaryFile) {
    TempFolder folder;
    {
        // The inner scope destroys the state while the folder is still there to be inspected. No
        // cancel is called, so the destructor alone has to remove the file.
        SaveState state;
        ASSERT_TRUE(state.enterChoosing().ok());
        ASSERT_TRUE(state.completeChoice(DialogOutcome::chosen(folder / "a.tbq"), "tbq", 4).ok());
        EXPECT_EQ(folder.entries().size(), 1u);
    }
    EXPECT_TRUE(folder.entries().empty());
}

// Passes through to the real file steps, but faults on the first write.
class FaultingSteps final : public FileSteps {
public:
    // Throws instead of returning an error code. A returned code is an ordinary failure that
    // leaves the save open, while an exception puts the whole state out of use. Creating the file
    // is not overridden, so a real temporary file exists when the fault strikes.
    int write(int, std::span<const std::byte>, std::size_t&) override { throw std::runtime_error("internal fault"); }
};

TEST(SaveStateFault, AFaultUnderTheLockMakesTheStateUnusable) {
    TempFolder folder;
    // Declared before the state, which calls into these steps for as long as it lives, so the
    // steps must outlive it.
    FaultingSteps steps;
    SaveState state(steps);
    ASSERT_TRUE(state.enterChoosing().ok());
    ASSERT_TRUE(state.completeChoice(DialogOutcome::chosen(folder / "a.tbq"), "tbq", 4).ok());
    // The exception is caught inside append and its text becomes the answer's error.
    EXPECT_EQ(state.append(asBytes("data")).error, "internal fault");
    EXPECT_TRUE(state.unusable());
    // The abandoned save leaves nothing behind.
    EXPECT_TRUE(folder.entries().empty());
    const std::string unavailable = "Save state unavailable.";
    EXPECT_EQ(state.enterChoosing().error, unavailable);
    EXPECT_EQ(state.append(asBytes("data")).error, unavailable);
    EXPECT_EQ(state.finish().error, unavailable);
    // Even cancel, which otherwise succeeds with nothing in progress, is refused once the state is
    // unusable.
    EXPECT_EQ(state.cancel().error, unavailable);
    EXPECT_EQ(state.completeChoice(DialogOutcome::dismissed(), "tbq", 4).error, unavailable);
}

}  // namespace
}  // namespace tembrel::host
