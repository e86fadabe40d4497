/*
 * Checks save requests and carries one save from an empty slot to a finished or discarded file.
 * enterChoosing claims the slot, completeChoice creates the temporary file and marks the slot
 * open, append adds bytes, and finish or cancel empties it again. Each of these runs its body
 * through underLock, which turns an exception into a failed answer and refuses further work from
 * then on. The destination stays as it was until finish commits the temporary file.
 */
#include "host/save/save_state.h"


namespace tembrel::host {

namespace {

constexpr std::string_view UNAVAILABLE = "Save state unavailable.";
constexpr std::string_view NOT_IN_PROGRESS = "No save is in progress.";
constexpr std::string_view ALREADY_CLOSED = "Save is already closed.";

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Each code point of valid UTF-8 in turn; false at the first malformed one.
template <class F>
bool forEachCodePoint(std::string_view text, F&& visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead
        // byte that UTF-8 does not have.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t cp = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            cp = (cp << 6) | (next & 0x3F);
        }
        // Indexed by length, this refuses overlong forms. C0 AF would decode to 0x2F, a slash, but
        // two bytes must give at least 0x80.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        visit(cp);
        i += length;
    }
    return true;
}

bool forbiddenInName(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

// The last component of a path, ignoring trailing separators.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> fileExtension(std::string_view name) {
    // ".." needs its own test, since its last dot is not at index 0 and would give an empty
    // extension. "take.2.wav" gives "wav", ".wav" gives none and "song." gives an empty text.
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::optional<std::string> checkSaveRequest(std::string_view name, std::uint64_t size) {
    // The limit counts bytes, not characters: 160 bytes hold only 80 two-byte letters.
    if (name.size() > MAX_SAVE_NAME_BYTES) return "Invalid file name.";
    bool forbidden = false;
    // Malformed UTF-8 cannot name a file the dialog could propose.
    if (!forEachCodePoint(name, [&](char32_t c) { forbidden = forbidden || forbiddenInName(c); }) || forbidden)
        return "Invalid file name.";
    auto extension = fileExtension(name);
    if (!extension || (*extension != "tbq" && *extension != "wav"))
        return "Only .tbq projects and .wav audio can be saved.";
    // finish wants exactly the declared size, so a minimum of 1 means that an accepted save needs
    // at least one append.
    if (size < 1 || size > MAX_SAVE_SIZE) return "File size must be between 1 byte and 300 MB.";
    return std::nullopt;
}

std::string_view saveFilterName(std::string_view extension) {
    return extension == "tbq" ? "Tembrel project" : "WAV audio";
}

SaveState::SaveState(FileSteps& steps) : steps_(steps) {}

SaveState::~SaveState() {
    if (pending_) discard(*pending_);
}

// Runs body with the lock held, so body must not call another member that takes the mutex, which
// is not recursive. The lock outlives the catch blocks, so discarding is covered too.
template <class T, class F>
Answer<T> SaveState::underLock(F&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return Answer<T>::fail(std::string(UNAVAILABLE));
    try {
        return body();
    } catch (const std::exception& fault) {
        // Poisoning is permanent: this call reports the exception's own text, and later ones get
        // UNAVAILABLE without running their body.
        poisoned_ = true;
        if (pending_) discard(*pending_);
        return Answer<T>::fail(fault.what());
    } catch (...) {
        poisoned_ = true;
        if (pending_) discard(*pending_);
        return Answer<T>::fail(std::string(UNAVAILABLE));
    }
}

void SaveState::discard(PendingSave& save) noexcept {
    if (save.file) save.file->discard();
}

VoidAnswer SaveState::enterChoosing() {
    return underLock<NoValue>([&] {
        if (slot_ != Slot::Idle) return VoidAnswer::fail("Another save is in progress.");
        slot_ = Slot::Choosing;
        return VoidAnswer{};
    });
}

Answer<BeginSaveAnswer> SaveState::completeChoice(const DialogOutcome& outcome, std::string_view extension,
                                                  std::uint64_t size) {
    std::optional<std::string> choiceError;
    if (outcome.kind == DialogOutcome::Kind::Chosen) {
        // The chosen path is compared without regard to case, so "Mix.WAV" is accepted for "wav",
        // although checkSaveRequest takes lower case only.
        auto chosen = fileExtension(lastComponent(outcome.text));
        if (!chosen || !asciiEqualNoCase(*chosen, extension))
            choiceError = "Choose a file ending in ." + std::string(extension) + ".";
    }
    using Result = Answer<BeginSaveAnswer>;
    return underLock<BeginSaveAnswer>([&]() -> Result {
        // The slot is emptied before the outcome is looked at, so a failure, a dismissal or a bad
        // choice leaves it idle for the next begin_save.
        if (pending_) discard(*pending_);
        pending_.reset();
        slot_ = Slot::Idle;

        if (outcome.kind == DialogOutcome::Kind::Failed) return Result::fail(outcome.text);
        if (outcome.kind == DialogOutcome::Kind::Dismissed) return Result::success({.cancelled = true});
        if (choiceError) return Result::fail(*choiceError);

        PendingSave save;
        save.destination = outcome.text;
        std::filesystem::path folder = save.destination.parent_path();
        // A bare "song.wav" has no parent folder and is refused; "/song.wav" has the parent "/".
        if (folder.empty()) return Result::fail("Invalid destination.");
        save.file = std::make_unique<AtomicFile>(steps_);
        if (auto error = save.file->begin(save.destination)) return Result::fail(error->reason);
        save.declaredSize = size;
        // Stored only once begin has succeeded, which keeps pending_ set exactly while the slot is
        // Open.
        pending_ = std::move(save);
        slot_ = Slot::Open;
        return Result::success({.cancelled = false});
    });
}

VoidAnswer SaveState::append(std::span<const std::byte> chunk) {
    return underLock<NoValue>([&] {
        if (slot_ != Slot::Open) return VoidAnswer::fail(std::string(NOT_IN_PROGRESS));
        if (chunk.empty() || chunk.size() > MAX_SAVE_CHUNK) return VoidAnswer::fail("Invalid save chunk size.");
        PendingSave& save = *pending_;
        // written never exceeds declaredSize, so the subtraction cannot wrap. With 10 declared and
        // 8 written, a chunk of 3 is refused because only 2 remain; the save stays open.
        if (chunk.size() > save.declaredSize - save.written) return VoidAnswer::fail("File exceeds its declared size.");
        if (!save.file->isOpen()) return VoidAnswer::fail(std::string(ALREADY_CLOSED));
        if (auto error = save.file->write(chunk)) return VoidAnswer::fail(error->reason);
        save.written += chunk.size();
        return VoidAnswer{};
    });
}

VoidAnswer SaveState::finish() {
    return underLock<NoValue>([&] {
        // The save leaves the slot before any check, so a failed finish ends it too and cannot be
        // retried. Moving from an optional leaves it engaged, hence the reset.
        std::optional<PendingSave> taken = std::move(pending_);
        pending_.reset();
        slot_ = Slot::Idle;
        if (!taken) return VoidAnswer::fail(std::string(NOT_IN_PROGRESS));
        // The guard below is destroyed before taken, so the file still exists when it is
        // discarded. It also covers exceptions, as underLock finds pending_ empty by then.
        PendingSave& save = *taken;
        // Whatever way this ends, short of success, the temporary file goes.
        struct DiscardOnExit {
            SaveState& state;
            PendingSave* save;
            ~DiscardOnExit() {
                if (save) state.discard(*save);
            }
        } guard{*this, &save};

        if (save.written != save.declaredSize) return VoidAnswer::fail("The file transfer is incomplete.");
        if (!save.file->isOpen()) return VoidAnswer::fail(std::string(ALREADY_CLOSED));
        // Flush, close, rename: a failure at any of them removes the
        // temporary file and leaves the destination as it was.
        if (auto error = save.file->commit()) return VoidAnswer::fail(error->reason);
        // Disarms the guard, since the committed file must not be discarded.
        guard.save = nullptr;
        return VoidAnswer{};
    });
}

VoidAnswer SaveState::cancel() {
    return underLock<NoValue>([&] {
        // Cancelling with nothing open succeeds as well, so callers need not know whether a save
        // is running.
        if (pending_) discard(*pending_);
        pending_.reset();
        slot_ = Slot::Idle;
        return VoidAnswer{};
    });
}

SaveState::Slot SaveState::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

bool SaveState::unusable() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

std::optional<std::filesystem::path> SaveState::temporaryPath() const {
    std::lock_guard lock(mutex_);
    if (!pending_) return std::nullopt;
    return pending_->file->temporaryPath();
}

}  // namespace tembrel::host
