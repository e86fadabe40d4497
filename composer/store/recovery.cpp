/*
 * Copies the project stored on the device into a recovery folder, so that an autosave may then
 * replace it. keepStoredRecord reads the record through the StoreAccess it is given, and so must
 * run inside a turn of the store's worker. A record that parses to an object becomes a project
 * file with its audio, other text is written as it stands, and a store that is open but fails to
 * read is copied as a whole file. If a copy with the same bytes is already there, its path is
 * returned; otherwise the new file is written through AtomicFile and older copies are pruned.
 */
#include "composer/store/recovery.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "composer/format/base64.h"
#include "composer/format/filename.h"
#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/store/local_store.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// "2025-03-14-091502": sorts as the times do.
std::string stamp(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills the caller's own struct, so the worker does not share the static buffer
    // that localtime uses.
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}
constexpr std::size_t STAMP_LENGTH = 17;

// Recognises names built by freshPath: the stamp's 17 characters, then a dash.
// "2025-03-14-091502-autosave.json" passes, with dashes at 4, 7, 10 and 17; "notes.json" is too
// short. prune deletes by this test, so it has to change together with stamp.
bool isCopyName(const std::string& name) {
    if (name.size() <= STAMP_LENGTH || name[STAMP_LENGTH] != '-') return false;
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
        const bool dash = i == 4 || i == 7 || i == 10;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// A file name in folder that no file has: a second copy within the same
// second must not replace the first.
fs::path freshPath(const fs::path& folder, std::chrono::system_clock::time_point now, const std::string& name,
                   const std::string& extension) {
    std::error_code ec;
    // A taken name moves the stamp on by one second: if 091502 exists with this name and
    // extension, 091503 is tried next.
    for (int second = 0;; ++second) {
        fs::path path = folder / (stamp(now + std::chrono::seconds(second)) + "-" + name + extension);
        if (!fs::exists(path, ec)) return path;
    }
}

// The record as a project file: every member as stored, and in each sample
// entry its audio from "assets" as `data` (an entry whose audio is gone
// keeps no `data`).
std::string projectFileOf(const JsonDocument& doc, StoreAccess& store) {
    std::string out;
    const JsonValue root = doc.root();
    out.push_back('{');
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it != root.begin()) out.push_back(',');
        appendJsonString(out, it.key());
        out.push_back(':');
        const JsonValue value = *it;
        if (it.key() != "samples" || !value.isArray()) {
            appendJsonValue(out, value);
            continue;
        }
        out.push_back('[');
        bool firstEntry = true;
        for (const JsonValue entry : value) {
            if (!firstEntry) out.push_back(',');
            firstEntry = false;
            if (!entry.isObject()) {
                appendJsonValue(out, entry);
                continue;
            }
            out.push_back('{');
            bool first = true;
            for (auto m = entry.begin(); m != entry.end(); ++m) {
                // A stored `data` is dropped because the audio read below is added under the same
                // key, which would otherwise appear twice.
                if (m.key() == "data") continue;
                if (!first) out.push_back(',');
                first = false;
                appendJsonString(out, m.key());
                out.push_back(':');
                appendJsonValue(out, *m);
            }
            std::optional<Bytes> audio;
            // A failed read costs only this entry its audio; the loop goes on and the rest of the
            // project is still kept.
            if (const JsonValue id = entry["id"]; id.isString()) {
                try {
                    audio = store.read(ObjectStore::Assets, std::string(id.string()));
                } catch (const std::exception&) {
                    // Left without data: the audio stays in the store.
                }
            }
            if (audio) {
                // `first` is still true when no member was written, and then a comma here would
                // break the JSON.
                if (!first) out.push_back(',');
                appendJsonString(out, "data");
                out.push_back(':');
                appendJsonString(out, bytesToBase64(*audio));
            }
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

// Returns nothing on success, else the message of the first step that failed; commit is reached
// only after begin and write succeed.
std::optional<std::string> writeWhole(const fs::path& path, std::span<const std::byte> bytes, FileSteps& steps) {
    AtomicFile file(steps);
    if (auto error = file.begin(path)) return error->message();
    if (auto error = file.write(bytes)) return error->message();
    if (auto error = file.commit()) return error->message();
    return std::nullopt;
}

std::optional<std::string> copyFile(const fs::path& from, const fs::path& to, FileSteps& steps) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return from.string() + ": " + systemMessage(errno);
    AtomicFile file(steps);
    if (auto error = file.begin(to)) return error->message();
    std::vector<char> chunk(1 << 20);
    while (in) {
        // A short last read sets the fail state but still delivers bytes: 1,048,586 bytes arrive
        // as 1,048,576 and then 10, and both are written before the loop ends.
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (auto error = file.write(std::as_bytes(std::span(chunk.data(), got)))) return error->message();
    }
    // The loop also ends on a read error, so this check comes before commit: a partly read file
    // must not become a copy.
    if (in.bad()) return from.string() + ": " + systemMessage(EIO);
    if (auto error = file.commit()) return error->message();
    return std::nullopt;
}

// A copy already kept with these bytes, so that a record that fails at
// every start (a damaged file that no autosave can write over) is not
// copied again each time.
std::optional<fs::path> keptAlready(const fs::path& folder, const std::function<bool(const fs::path&)>& same,
                                    std::uintmax_t size) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec) || !isCopyName(entry.path().filename().string())) continue;
        // The size is compared first, so only files of equal length are opened and read.
        if (entry.file_size(ec) == size && same(entry.path())) return entry.path();
    }
    return std::nullopt;
}

bool fileHolds(const fs::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    std::size_t at = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        // `at` grows only by matched bytes, so it cannot pass the end of `bytes` and substr cannot
        // throw. A longer file fails here, as substr comes back shorter than `got`; a shorter one
        // fails at the final length check.
        if (bytes.substr(at, got) != std::string_view(chunk.data(), got)) return false;
        at += got;
    }
    return at == bytes.size();
}

bool sameFiles(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string p(1 << 20, '\0'), q(1 << 20, '\0');
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount()) return false;
        // Zero bytes from both means equal only at the end of both files; a file that could not be
        // opened has no eof set and counts as different.
        if (x.gcount() == 0) return x.eof() && y.eof();
        if (std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
    }
}

// Only the newest copies stay; files of any other name are left alone.
void prune(const fs::path& folder) {
    // Names are collected before anything is removed, so the folder does not change while it is
    // being listed.
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && isCopyName(entry.path().filename().string())) copies.push_back(entry.path());
    if (copies.size() <= static_cast<std::size_t>(RECOVERY_COPIES_KEPT)) return;
    // Newest first: by the time in the name, the same second by name.
    std::sort(copies.begin(), copies.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    // An error on one removal is passed over, and the remaining old copies are still tried.
    for (std::size_t i = RECOVERY_COPIES_KEPT; i < copies.size(); ++i) fs::remove(copies[i], ec);
}

}  // namespace

// The kind decides what the caller's Keeper does next: Copied or Nothing ends the need for a copy,
// while Later and Failed make that autosave fail and leave the need standing for the next one.
KeptRecord keepStoredRecord(StoreAccess& store, const fs::path& dataFolder, FileSteps& steps,
                            std::chrono::system_clock::time_point now) {
    KeptRecord kept;
    const fs::path folder = dataFolder / std::string(RECOVERY_FOLDER);

    std::optional<std::string> record;
    try {
        if (auto stored = store.read(ObjectStore::State, std::string(STORAGE_KEY)))
            record.emplace(stored->begin(), stored->end());
        else
            record = store.readLegacy(std::string(STORAGE_KEY));
        if (!record) return kept;
    } catch (const std::exception& e) {
        // Held by another program, or not a store at all: nothing to copy
        // from now. A read that fails otherwise (a damaged file): the whole
        // file is the copy.
        const std::string_view message = e.what();
        if (message == STORE_IN_USE || message == DATABASE_UNAVAILABLE) {
            kept.kind = KeptRecord::Kind::Later;
            kept.error = message;
            return kept;
        }
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    std::optional<std::string> error;
    // No record at this point means the read threw, since an absent record has already returned
    // above.
    if (!record) {
        const auto size = fs::file_size(store.file(), ec);
        if (auto same = keptAlready(folder, [&](const fs::path& p) { return sameFiles(p, store.file()); }, size)) {
            kept.kind = KeptRecord::Kind::Copied;
            kept.path = *same;
            return kept;
        }
        kept.path = freshPath(folder, now, "device-store", ".sqlite");
        error = copyFile(store.file(), kept.path, steps);
    } else {
        std::optional<JsonDocument> doc;
        try {
            doc = parseProjectText(*record);
            // projectFileOf walks the root's members, so an array or a bare value is treated like
            // text that does not parse and is kept unchanged as .json.
            if (!doc->root().isObject()) doc.reset();
        } catch (const std::exception&) {
        }
        std::string text;
        if (doc) {
            const JsonValue name = doc->root()["name"];
            kept.path = freshPath(folder, now, filename(name.isString() ? name.string() : ""), ".tbq");
            text = projectFileOf(*doc, store);
        } else {
            kept.path = freshPath(folder, now, "autosave", ".json");
            text = std::move(*record);
        }
        // The comparison needs the finished text, audio included, so it comes after the build; the
        // fresh path chosen above is then replaced by the existing one.
        if (auto same = keptAlready(folder, [&](const fs::path& p) { return fileHolds(p, text); }, text.size())) {
            kept.kind = KeptRecord::Kind::Copied;
            kept.path = *same;
            return kept;
        }
        error = writeWhole(kept.path, std::as_bytes(std::span(text.data(), text.size())), steps);
    }
    if (error) {
        kept.kind = KeptRecord::Kind::Failed;
        kept.error = *error;
        // The path is cleared so that a failed result does not name a file that was never
        // completed.
        kept.path.clear();
        return kept;
    }
    kept.kind = KeptRecord::Kind::Copied;
    // Pruning waits until the new copy is committed, so a failed attempt removes no older copy.
    prune(folder);
    return kept;
}

}  // namespace tembrel
