// The four commands as the composer reaches them: through the command layer,
// answered asynchronously on the UI thread.

#include <gtest/gtest.h>

#include <thread>

#include "host/save/command_bridge.h"
#include "tests/host/support/manual_executor.h"
#include "tests/host/support/scripted_dialog.h"
#include "tests/host/support/temp_folder.h"

namespace tembrel::host {
namespace {

using testing::ManualExecutor;
using testing::ScriptedDialog;
using testing::TempFolder;
using testing::asBytes;
using testing::readFile;

// Runs the save commands end to end inside the test process: a call goes through the bridge to the
// service, which uses the shared save state, a scripted dialog and two executors. The io worker is
// a real thread, while ui is pumped by the test itself, so replies arrive only while runUntil is
// looping. Each test gets a fresh folder and an idle slot. A save needs begin_save first, then
// append_save until the declared size is reached, then finish_save; the checks read both the
// replies and the slot or folder they leave behind.
class SaveCommands : public ::testing::Test {
protected:
    // Invokes a command and runs the UI loop until it has answered.
    CommandReply call(std::string_view command, CommandArg arg = {}) {
        std::optional<CommandReply> reply;
        bridge.invoke(command, std::move(arg), [&](CommandReply r) { reply = std::move(r); });
        // Even an immediate refusal has to be posted to ui, so a caller never has its callback run
        // while it is still inside invoke.
        EXPECT_FALSE(reply) << "answered inside invoke";
        ui.runUntil([&] { return reply.has_value(); });
        return *reply;
    }
    // The size is an ArgValue rather than an integer so that tests can also pass doubles, negative
    // numbers and text through the same helper.
    static ArgRecord begin(std::string name, ArgValue size) { return {{"name", std::move(name)}, {"size", size}}; }

    TempFolder folder;
    SaveState state;
    ScriptedDialog dialog;
    ManualExecutor ui;
    // Declared after state, dialog and ui, so it is destroyed before them. Its destructor runs
    // what is still queued, and those three are still alive at that point.
    WorkerThread io;
    SaveService service{state, dialog, ui, io};
    SaveCommandBridge bridge{service, ui};
};

TEST_F(SaveCommands, WholeSaveThroughTheBridge) {
    // The chosen path differs from the proposed name in letter case, so the last check shows that
    // the file lands where the dialog said and not under the requested name.
    dialog.automatic = DialogOutcome::chosen(folder / "mix.wav");
    // The declared size must match what is appended: "RIFF!!" is 6 bytes, so finish_save sees a
    // complete transfer.
    auto begun = call("begin_save", begin("Mix.wav", std::int64_t{6}));
    ASSERT_FALSE(begun.error) << *begun.error;
    EXPECT_EQ(begun.result.at("cancelled"), ArgValue(false));
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].title, "Tembrel");
    EXPECT_EQ(dialog.requests[0].filterName, "WAV audio");
    EXPECT_EQ(dialog.requests[0].extension, "wav");
    EXPECT_EQ(dialog.requests[0].proposedName, "Mix.wav");

    const std::string bytes = "RIFF!!";
    EXPECT_FALSE(call("append_save", asBytes(bytes)).error);
    EXPECT_FALSE(call("finish_save").error);
    // The save is already finished here; cancelling with nothing in progress still succeeds.
    EXPECT_FALSE(call("cancel_save").error);
    EXPECT_EQ(readFile(folder / "mix.wav"), bytes);
}

TEST_F(SaveCommands, ProjectDialogOffersTheProjectFilter) {
    dialog.automatic = DialogOutcome::dismissed();
    // 12.0 is a double with no fractional part, so it is accepted as a size, unlike the 1.5
    // refused further down.
    auto answer = call("begin_save", begin("Song.tbq", 12.0));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.result.at("cancelled"), ArgValue(true));
    EXPECT_EQ(dialog.requests.at(0).filterName, "Tembrel project");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveCommands, SecondBeginWhileTheDialogIsOpen) {
    std::optional<CommandReply> first;
    // Invoked directly because call() would wait for a reply that cannot come until the dialog is
    // answered.
    bridge.invoke("begin_save", begin("a.tbq", std::int64_t{1}), [&](CommandReply r) { first = std::move(r); });
    ui.runUntil([&] { return dialog.isOpen(); });
    // The dialog waits for the user; other commands still get through.
    EXPECT_EQ(call("begin_save", begin("b.tbq", std::int64_t{1})).error, "Another save is in progress.");
    // The slot is still choosing, with no file open to write to, so the append is refused without
    // disturbing the pending dialog.
    EXPECT_EQ(call("append_save", asBytes("x")).error, "No save is in progress.");
    dialog.answer(DialogOutcome::dismissed());
    ui.runUntil([&] { return first.has_value(); });
    EXPECT_EQ(first->result.at("cancelled"), ArgValue(true));
    // One request in total: the second begin was turned away before it could show a dialog of its
    // own.
    EXPECT_EQ(dialog.requests.size(), 1u);
}

TEST_F(SaveCommands, DialogThatThrowsReleasesTheSlot) {
    struct BrokenDialog final : SaveDialog {
        void show(const SaveDialogRequest&, std::function<void(DialogOutcome)>) override {
            throw std::runtime_error("no display");
        }
    } broken;
    // Shares the fixture's state, so the slot checked at the end is the one this failing begin had
    // occupied.
    SaveService brokenService{state, broken, ui, io};
    SaveCommandBridge brokenBridge{brokenService, ui};
    std::optional<CommandReply> reply;
    brokenBridge.invoke("begin_save", begin("a.tbq", std::int64_t{1}), [&](CommandReply r) { reply = r; });
    ui.runUntil([&] { return reply.has_value(); });
    // The exception does not escape into the UI loop; its text becomes the reply's error.
    EXPECT_EQ(reply->error, "no display");
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveCommands, CommandLayerRefusesIllTypedArguments) {
    struct Case {
        const char* why;
        std::string command;
        CommandArg arg;
        std::string error;
    };
    const std::string badSize = "invalid args `size` for command `begin_save`: expected an unsigned whole number";
    const Case cases[] = {
        {"unknown command", "delete_file", std::monostate{}, "command delete_file not found"},
        {"begin without a record", "begin_save", std::monostate{},
         "invalid args for command `begin_save`: expected a record with `name` and `size`"},
        {"missing name", "begin_save", ArgRecord{{"size", std::int64_t{1}}},
         "invalid args `name` for command `begin_save`: missing required key name"},
        {"name not text", "begin_save", ArgRecord{{"name", 3.0}, {"size", std::int64_t{1}}},
         "invalid args `name` for command `begin_save`: expected a string"},
        {"missing size", "begin_save", ArgRecord{{"name", std::string("a.tbq")}},
         "invalid args `size` for command `begin_save`: missing required key size"},
        {"negative size", "begin_save", begin("a.tbq", std::int64_t{-1}), badSize},
        {"fractional size", "begin_save", begin("a.tbq", 1.5), badSize},
        {"size as text", "begin_save", begin("a.tbq", std::string("12")), badSize},
        {"append with a record", "append_save", begin("a.tbq", std::int64_t{1}),
         "Expected a binary audio or project chunk."},
        {"append with nothing", "append_save", std::monostate{}, "Expected a binary audio or project chunk."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(call(c.command, c.arg).error, c.error);
    }
    // Every row was turned away before a dialog could be shown, and none of them left the slot
    // occupied.
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
}

TEST_F(SaveCommands, ServiceChecksComeAfterTheCommandLayer) {
    // An empty string is still a string, so it passes the argument check and is refused by the
    // rule on extensions instead.
    EXPECT_EQ(call("begin_save", begin("", std::int64_t{1})).error, "Only .tbq projects and .wav audio can be saved.");
    // 0.0 converts to the unsigned whole number 0, so the refusal comes from the size range and
    // not from the argument type.
    EXPECT_EQ(call("begin_save", begin("a.tbq", 0.0)).error, "File size must be between 1 byte and 300 MB.");
    EXPECT_TRUE(dialog.requests.empty());
}

}  // namespace
}  // namespace tembrel::host
