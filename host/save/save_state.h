#pragma once
// The host side of the save service: the one slot shared by the four save
// commands, and the checks they make. Every member is safe to call from any
// thread; the slot is only ever touched under the lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/atomic_file.h"

namespace tembrel::host {

inline constexpr std::size_t MAX_SAVE_NAME_BYTES = 160;
inline constexpr std::uint64_t MAX_SAVE_SIZE = 300ull * 1024 * 1024;
inline constexpr std::size_t MAX_SAVE_CHUNK = 1024 * 1024;
inline constexpr std::string_view SAVE_DIALOG_TITLE = "Tembrel";

// The text after the last full stop of a file name, or none when the name has
// no full stop, is empty or "..", or its only full stop is its first character.
std::optional<std::string> fileExtension(std::string_view name);

// The checks begin_save makes before it touches the slot, in their order.
std::optional<std::string> checkSaveRequest(std::string_view name, std::uint64_t size);

// The dialog's one filter name for an accepted extension.
std::string_view saveFilterName(std::string_view extension);

// What the save dialog reported.
struct DialogOutcome {
    enum class Kind { Chosen, Dismissed, Failed };
    Kind kind = Kind::Dismissed;
    std::string text;  // the chosen path, or the failure's text

    static DialogOutcome chosen(std::string path) { return {Kind::Chosen, std::move(path)}; }
    static DialogOutcome dismissed() { return {Kind::Dismissed, {}}; }
    static DialogOutcome failed(std::string why) { return {Kind::Failed, std::move(why)}; }
};

// A command's answer: an error text, or success with a value.
template <class T>
struct Answer {
    std::optional<std::string> error;
    T value{};

    bool ok() const { return !error; }
    static Answer fail(std::string text) { return {std::move(text), {}}; }
    static Answer success(T v) { return {std::nullopt, std::move(v)}; }
};
struct NoValue {};
using VoidAnswer = Answer<NoValue>;

struct BeginSaveAnswer {
    bool cancelled = false;
};

// The one open save. The file holds its temporary path and, while open, its
// handle.
struct PendingSave {
    std::unique_ptr<AtomicFile> file;
    std::filesystem::path destination;
    std::uint64_t declaredSize = 0;
    std::uint64_t written = 0;
};

class SaveState {
public:
    enum class Slot { Idle, Choosing, Open };

    explicit SaveState(FileSteps& steps = nativeFileSteps());
    // Discards an open save so a closed window leaves no temporary file.
    ~SaveState();
    SaveState(const SaveState&) = delete;
    SaveState& operator=(const SaveState&) = delete;

    // begin_save step 5: idle -> choosing.
    VoidAnswer enterChoosing();
    // begin_save steps 7 to 10, once the dialog has answered.
    Answer<BeginSaveAnswer> completeChoice(const DialogOutcome& outcome, std::string_view extension,
                                           std::uint64_t size);
    VoidAnswer append(std::span<const std::byte> chunk);
    VoidAnswer finish();
    VoidAnswer cancel();

    // For tests and diagnostics.
    Slot slot() const;
    bool unusable() const;
    std::optional<std::filesystem::path> temporaryPath() const;

private:
    template <class T, class F>
    Answer<T> underLock(F&& body);
    void discard(PendingSave& save) noexcept;

    FileSteps& steps_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // a holder of the lock failed abnormally
    Slot slot_ = Slot::Idle;
    std::optional<PendingSave> pending_;  // set exactly when slot_ is Open
};

}  // namespace tembrel::host
