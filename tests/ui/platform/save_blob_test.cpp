// The composer's side of saving: saveBlob and downloadBlob over the real
// save service, with a dialog the test answers.

#include <gtest/gtest.h>

#include <cstring>

#include "composer/i18n/i18n.h"
#include "host/save/command_bridge.h"
#include "tests/host/support/manual_executor.h"
#include "tests/host/support/scripted_dialog.h"
#include "tests/host/support/temp_folder.h"
#include "ui/platform/platform.h"

namespace tembrel::platform {
namespace {

using host::CommandArg;
using host::CommandReply;
using host::DialogOutcome;
using testing::ManualExecutor;
using testing::ScriptedDialog;
using testing::TempFolder;
using testing::readFile;

// Forwards to the host and logs each command (with the chunk size for
// append_save), optionally failing one command by its position.
class RecordingBridge final : public host::HostBridge {
public:
    explicit RecordingBridge(host::HostBridge& inner) : inner_(inner) {}
    // The log entry is written before the failure check, so a command that is made to fail still
    // appears in the log, and tests can see that it was sent.
    void invoke(std::string_view command, CommandArg arg, std::function<void(CommandReply)> done) override {
        std::string entry(command);
        // The size has to be read here, because the argument is moved on to the inner bridge
        // further down.
        if (auto* bytes = std::get_if<host::ArgBytes>(&arg)) entry += " " + std::to_string(bytes->size());
        log.push_back(entry);
        // Positions count from zero over the whole log: the entry just pushed sits at size() - 1,
        // so begin_save is 0 and the first append_save is 1.
        if (failAt && *failAt == log.size() - 1) {
            // The command itself never reaches the host. An unknown one goes in its place, and its
            // reply is dropped for the made-up error, so the moment at which done runs is still
            // decided by the inner bridge.
            inner_.invoke("no_such_command", {}, [done](CommandReply) {
                CommandReply failed;
                failed.error = "No space left on device";
                done(failed);
            });
            return;
        }
        inner_.invoke(command, std::move(arg), std::move(done));
    }
    std::vector<std::string> log;
    std::optional<std::size_t> failAt;

private:
    host::HostBridge& inner_;
};

std::string english(std::string_view key) { return trIn("en", key); }

// Each byte is cut to eight bits. With i * 7 alone the data would repeat every 256 bytes, and all
// full chunks would be identical. The i / 251 term shifts it: byte 262144 is 1044 mod 256 = 20,
// where byte 0 is 0, so swapped or repeated chunks show up in a comparison.
std::vector<std::byte> pattern(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(i * 7 + i / 251);
    return bytes;
}

class SaveBlob : public ::testing::Test {
protected:
    // Turns the callback into a return value, nullopt meaning success. The callback writes to this
    // frame's locals, so the UI executor is run until it has fired.
    std::optional<std::string> save(const Blob& blob, const std::string& name) {
        bool finished = false;
        std::optional<std::string> error;
        desktop.saveBlob(blob, name, [&](std::optional<std::string> e) {
            finished = true;
            error = std::move(e);
        });
        ui.runUntil([&] { return finished; });
        return error;
    }

    // The order of these members matters: each is built from ones above it, and destruction runs
    // in reverse, so the desktop and the bridges go before the service, and the service before the
    // executor and worker thread it was given.
    TempFolder folder;
    host::SaveState state;
    ScriptedDialog dialog;
    ManualExecutor ui;
    host::WorkerThread io;
    host::SaveService service{state, dialog, ui, io};
    host::SaveCommandBridge hostBridge{service, ui};
    RecordingBridge bridge{hostBridge};
    // The desktop is given the recording bridge, not hostBridge, so its commands pass through the
    // log.
    TembrelDesktop desktop{&bridge, english};
};

TEST_F(SaveBlob, StreamsQuarterMegabyteChunksThenFinishesAndCancels) {
    // 2 * 262144 + 1000 = 525288 bytes, which gives two full chunks and a remainder of 1000.
    auto bytes = pattern(2 * SAVE_CHUNK_BYTES + 1000);
    dialog.automatic = DialogOutcome::chosen(folder / "song.tbq");
    EXPECT_EQ(save(Blob::of(bytes, "application/octet-stream"), "song.tbq"), std::nullopt);
    // cancel_save is expected even after a successful finish_save; the file checks below show that
    // it leaves the finished file in place.
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"begin_save", "append_save 262144", "append_save 262144",
                                                    "append_save 1000", "finish_save", "cancel_save"}));
    std::string written = readFile(folder / "song.tbq");
    // This must stop the test on a mismatch, since memcmp reads bytes.size() bytes from both
    // buffers.
    ASSERT_EQ(written.size(), bytes.size());
    EXPECT_EQ(std::memcmp(written.data(), bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(desktop.saving());
}

TEST_F(SaveBlob, ExactMultipleOfTheChunkSizeSendsNoEmptyChunk) {
    dialog.automatic = DialogOutcome::chosen(folder / "a.wav");
    // The remainder after one chunk is zero here, the case in which a loop could send one
    // append_save too many.
    EXPECT_EQ(save(Blob::of(pattern(SAVE_CHUNK_BYTES), "audio/wav"), "a.wav"), std::nullopt);
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"begin_save", "append_save 262144", "finish_save", "cancel_save"}));
}

TEST_F(SaveBlob, DismissedDialogFailsWithSaveCancelled) {
    dialog.automatic = DialogOutcome::dismissed();
    EXPECT_EQ(save(Blob::of(pattern(10), ""), "song.tbq"), "Save cancelled.");
    // begin_save is what fails when the dialog is dismissed, so no data is sent, yet the closing
    // cancel_save still is.
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"begin_save", "cancel_save"}));
    EXPECT_FALSE(desktop.saving());
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(SaveBlob, HostMessagesAreTranslated) {
    TembrelDesktop inIndonesian(&bridge, [](std::string_view key) { return trIn("id", key); });
    // The suggested name ends in .tbq but the chosen path in .txt. The host refuses that in
    // English, and the desktop passes the text through the translator it was built with.
    dialog.automatic = DialogOutcome::chosen(folder / "notes.txt");
    bool finished = false;
    std::optional<std::string> error;
    inIndonesian.saveBlob(Blob::of(pattern(10), ""), "song.tbq", [&](auto e) {
        finished = true;
        error = e;
    });
    ui.runUntil([&] { return finished; });
    EXPECT_EQ(error, "Pilih file dengan ekstensi .tbq.");
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(SaveBlob, FailedChunkStopsTheTransferAndCancels) {
    // The old content stands in for a user's earlier project, which a failed overwrite must leave
    // as it was.
    testing::writeFile(folder / "song.tbq", "old");
    dialog.automatic = DialogOutcome::chosen(folder / "song.tbq");
    bridge.failAt = 2;  // the second append_save
    // The data makes three chunks. The second fails, so neither the third nor finish_save may
    // follow.
    EXPECT_EQ(save(Blob::of(pattern(3 * SAVE_CHUNK_BYTES), ""), "song.tbq"), "No space left on device");
    EXPECT_EQ(bridge.log, (std::vector<std::string>{"begin_save", "append_save 262144", "append_save 262144",
                                                    "cancel_save"}));
    // A single entry also shows that no partial file stays behind in the folder.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
    EXPECT_EQ(readFile(folder / "song.tbq"), "old");
}

TEST_F(SaveBlob, OneSaveAtATime) {
    bool firstDone = false;
    std::optional<std::string> firstError, secondError;
    desktop.saveBlob(Blob::of(pattern(10), ""), "a.tbq", [&](auto e) {
        firstDone = true;
        firstError = e;
    });
    desktop.saveBlob(Blob::of(pattern(10), ""), "b.tbq", [&](auto e) { secondError = e; });
    // Checked before the executor runs: the refusal arrives within the second saveBlob call
    // itself.
    EXPECT_EQ(secondError, "Finish the previous save first.");
    // No automatic answer is set in this test, so the dialog stays open, and it has to be open
    // before it can be answered.
    ui.runUntil([&] { return dialog.isOpen(); });
    dialog.answer(DialogOutcome::chosen(folder / "a.tbq"));
    ui.runUntil([&] { return firstDone; });
    EXPECT_EQ(firstError, std::nullopt);
    // The refused save never got as far as asking for a destination.
    EXPECT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tbq"});
}

TEST(SaveBlobWithoutHost, FailsUntranslated) {
    // This translator would turn any text it is given into "translated", so the English message
    // below proves that it was not consulted.
    TembrelDesktop desktop(nullptr, [](std::string_view) { return std::string("translated"); });
    EXPECT_FALSE(desktop.isDesktop());
    std::optional<std::string> error;
    desktop.saveBlob(Blob::of(pattern(1), ""), "a.tbq", [&](auto e) { error = e; });
    EXPECT_EQ(error, "Desktop bridge unavailable.");
}

TEST_F(SaveBlob, DownloadReportsChooseBeforeTheDialogOpens) {
    TembrelAds ads;
    std::vector<std::string> events;
    // Writes into the same list as the progress callback, so a single comparison gives the order
    // of both.
    struct ObservedDialog final : host::SaveDialog {
        std::vector<std::string>* events;
        std::string chosen;
        void show(const host::SaveDialogRequest&, std::function<void(DialogOutcome)> done) override {
            events->push_back("dialog");
            // Answers from inside show, so the save goes on without a separate answer step.
            done(DialogOutcome::chosen(chosen));
        }
    } observed;
    observed.events = &events;
    observed.chosen = folder / "take.wav";
    host::SaveService observedService{state, observed, ui, io};
    host::SaveCommandBridge observedBridge{observedService, ui};
    TembrelDesktop observedDesktop{&observedBridge, english};
    Platform observedPlatform{observedDesktop, ads};

    bool finished = false;
    std::optional<std::string> error;
    downloadBlob(
        observedPlatform, Blob::of(pattern(100), "audio/wav"), "take.wav",
        [&](std::string_view stage, double fraction) {
            events.push_back(std::string(stage) + " " + std::to_string(fraction));
        },
        [&](auto e) {
            finished = true;
            error = e;
        });
    ui.runUntil([&] { return finished; });
    EXPECT_EQ(error, std::nullopt);
    // Comparing the whole list also rules out progress reports after the dialog. std::to_string
    // prints six decimals, hence 1.000000.
    EXPECT_EQ(events, (std::vector<std::string>{"choose 1.000000", "dialog"}));
    EXPECT_EQ(readFile(folder / "take.wav").size(), 100u);
}

}  // namespace
}  // namespace tembrel::platform
