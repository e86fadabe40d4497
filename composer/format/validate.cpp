/*
 * Builds a Project from a parsed JSON value, throwing at the first check that fails. The order of
 * the steps matters: samples come before tracks, whose type may name a sample; tracks before
 * patterns, whose notes are looked up by track id; and patterns before the song, which lists their
 * ids. Ids, steps, pitches and counts must be right as given, while names and mixer levels are
 * cut, clamped or replaced by defaults. The helpers follow JavaScript's ideas of empty values,
 * text and numbers.
 */
#include "composer/format/validate.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "base/error.h"
#include "composer/util/number.h"
#include "composer/util/utf16.h"

namespace tembrel {

namespace {

// Callers rely on this not returning: the lines after a check read the value as the type just
// checked.
[[noreturn]] void fail(std::string_view key) { throw UserError(tr(key)); }

// Missing, null, false, 0 or "".
bool blank(const JsonValue& v) {
    if (v.missing()) return true;
    switch (v.type()) {
    case JsonType::Null:
    case JsonType::False: return true;
    case JsonType::Number: return v.number() == 0;
    case JsonType::String: return v.string().empty();
    // Arrays and objects are not blank even when empty, as they are truthy in JavaScript.
    default: return false;
    }
}

// String(v) as JavaScript writes it, stopping once `maxBytes` are reached.
void appendText(std::string& out, const JsonValue& v, std::size_t maxBytes) {
    // The cap is on the whole of out, not on this value's share, so nested arrays stop as soon as
    // their joined text is long enough.
    if (out.size() >= maxBytes) return;
    switch (v.type()) {
    case JsonType::Null: out += "null"; break;
    case JsonType::False: out += "false"; break;
    case JsonType::True: out += "true"; break;
    case JsonType::Number: out += formatNumber(v.number()); break;
    // Takes the room left plus 4 bytes, so a huge string is not copied just to be cut: with limit
    // 40 the cap is 123, and at most 127 bytes are taken.
    case JsonType::String: out.append(v.string().substr(0, maxBytes - out.size() + 4)); break;
    case JsonType::Object: out += "[object Object]"; break;
    case JsonType::Array: {
        bool first = true;
        for (const JsonValue e : v) {
            if (out.size() >= maxBytes) return;
            if (!first) out.push_back(',');
            first = false;
            // Array#join writes null entries as nothing.
            if (!e.isNull()) appendText(out, e, maxBytes);
        }
        break;
    }
    }
}

// The text of a non-blank value cut to `limit` UTF-16 code units.
std::string text(const JsonValue& v, std::size_t limit) {
    std::string out;
    // A code unit takes at most 3 bytes of UTF-8, so this many bytes hold
    // more than `limit` units; the 4 spare bytes end any character begun.
    appendText(out, v, 3 * (limit + 1));
    // A cut string may end inside a character; drop the incomplete tail.
    std::size_t end = out.size();
    // The loop steps back over continuation bytes, leaving start just after the last character's
    // lead byte.
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
        unsigned char lead = static_cast<unsigned char>(out[start - 1]);
        // The lead byte tells how long the character should be. A tail of E2 82 needs 3 bytes and
        // has 2, so both are dropped; a complete character stays.
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (end - (start - 1) < need) out.resize(start - 1);
    }
    // The byte cap was only a rough bound; this makes the exact cut in UTF-16 units.
    return cutUtf16(out, limit);
}

// The fallback is cut too, as it can be longer than the limit. Names given as 0, false or "" count
// as blank and get the fallback, while 5 becomes "5".
std::string textOr(const JsonValue& v, std::size_t limit, std::string_view fallback) {
    return blank(v) ? cutUtf16(fallback, limit) : text(v, limit);
}

// Judges the value and not its spelling, so 3.0 and 3e0 pass as integers.
bool isInteger(const JsonValue& v) {
    if (!v.isNumber()) return false;
    double d = v.number();
    return std::isfinite(d) && std::trunc(d) == d;
}

// Both bounds are included. The callers cast to an integer type only after this check, so the cast
// drops no fraction.
bool integerIn(const JsonValue& v, double lo, double hi) {
    return isInteger(v) && v.number() >= lo && v.number() <= hi;
}

// A string holding a decimal number as Number() reads it, white space
// around allowed; an empty or all-white-space string is 0.
bool decimalString(std::string_view s, double& out) {
    s = trimJsWhiteSpace(s);
    if (s.empty()) {
        out = 0;
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here and applied at the end, so decimalValue gets unsigned text:
    // "-1.5e2" passes on "1.5e2" and the result is -150.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++i;
    }
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // fail.
    std::size_t digits = 0;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
        if (i == expDigits) return false;
    }
    // Anything left over, as in "12px", refuses the whole string, and num() then uses its
    // fallback.
    if (i != s.size()) return false;
    double d = decimalValue(s.substr(start));
    out = negative ? -d : d;
    return true;
}

// Converts first and clamps afterwards, so null and a missing member differ: with fallback 0.7 and
// range 0 to 1, null gives 0 and a missing member gives 0.7. True counts as 1, the string "0.5" as
// 0.5, and arrays and objects take the fallback.
double num(const JsonValue& v, double lo, double hi, double fallback) {
    double d;
    if (v.missing()) return fallback;
    switch (v.type()) {
    case JsonType::Number: d = v.number(); break;
    case JsonType::True: d = 1; break;
    case JsonType::False:
    case JsonType::Null: d = 0; break;
    case JsonType::String:
        if (!decimalString(v.string(), d)) return fallback;
        break;
    default: return fallback;
    }
    // A value that has overflowed to infinity takes the fallback, not the nearer bound.
    if (!std::isfinite(d)) return fallback;
    return d < lo ? lo : d > hi ? hi : d;
}

// True for an empty string, so callers check the length themselves.
bool idChars(std::string_view s) {
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool isIdentifier(const JsonValue& v) {
    if (!v.isString()) return false;
    std::string_view s = v.string();
    if (s.empty() || s.size() > 70 || !idChars(s)) return false;
    // These three consist of allowed characters but have special meaning as property names in
    // JavaScript, and track ids become member names in the notes object.
    return s != "__proto__" && s != "constructor" && s != "prototype";
}

// The members each object is read for, looked up in one walk: an object
// may have any number of others.
constexpr std::array<std::string_view, 8> SAMPLE_MEMBERS = {"id",   "bytes", "duration", "pitch",
                                                             "drum", "name",  "fileName", "mime"};
// members() answers by position, so the order here must match the structured binding that receives
// the result. Swapping "pan" and "reverb" in one place only would swap their values without any
// error.
constexpr std::array<std::string_view, 8> TRACK_MEMBERS = {"id", "type", "name", "volume", "pan", "reverb", "mute", "solo"};
constexpr std::array<std::string_view, 4> PATTERN_MEMBERS = {"id", "length", "notes", "name"};
constexpr std::array<std::string_view, 4> NOTE_MEMBERS = {"step", "pitch", "length", "velocity"};

// The index an array member's name spells, as JavaScript reads a property
// name: digits without a leading zero; nullopt for any other name.
std::optional<std::size_t> arrayIndex(std::string_view name) {
    // Ten digits at most, so the sum below fits a 64-bit size_t. "0" is an index, "01" is not.
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

// Each track's list in `notes`: the member named by the track's id (the last
// of equal names); in an array, the entry at the index the id spells. One
// walk of `notes` finds them all, however many members it has.
std::vector<JsonValue> trackLists(const JsonValue& notes, const std::vector<Track>& tracks) {
    // Lines up with tracks by position, whatever the order of the members in notes.
    std::vector<JsonValue> lists(tracks.size());
    if (notes.isObject()) {
        for (auto it = notes.begin(), e = notes.end(); it != e; ++it) {
            const std::string_view key = it.key();
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                if (tracks[t].id == key) {
                    lists[t] = *it;
                    break;  // ids are unique
                }
            }
        }
    } else if (notes.isArray()) {
        std::vector<std::pair<std::size_t, std::size_t>> wanted;  // entry index, track
        for (std::size_t t = 0; t < tracks.size(); ++t)
            if (auto index = arrayIndex(tracks[t].id)) wanted.emplace_back(*index, t);
        // Sorted by entry index so that a single forward walk meets them in turn. Track ids "2"
        // and "0" give the pairs (0, 1) and (2, 0): entry 0 goes to track 1, then entry 2 to track
        // 0.
        std::sort(wanted.begin(), wanted.end());
        std::size_t next = 0, i = 0;
        // Stops after the last wanted entry; indexes beyond the end of the array leave their
        // track's slot untouched.
        for (auto it = notes.begin(), e = notes.end(); it != e && next < wanted.size(); ++it, ++i)
            for (; next < wanted.size() && wanted[next].first == i; ++next) lists[wanted[next].second] = *it;
    }
    return lists;
}

}  // namespace

std::vector<SampleInfo> validateSamples(const JsonValue& raw) {
    std::vector<SampleInfo> out;
    // A project without samples is valid, so a blank value gives an empty list.
    if (blank(raw)) return out;
    if (!raw.isArray() || raw.size() > MAX_SAMPLES) fail("Maksimal 32 sampel.");
    long long total = 0;
    for (const JsonValue s : raw) {
        if (blank(s)) fail("Metadata sampel tidak valid.");
        const auto [id, bytes, duration, pitch, drum, name, fileName, mime] = s.members(SAMPLE_MEMBERS);
        // The prefix is 7 characters long, which leaves 1 to 60 for the rest. The length tests
        // come first, so substr(7) stays within the string.
        bool idOk = id.isString() && id.string().size() > 7 && id.string().size() <= 67 &&
                    id.string().starts_with("sample_") && idChars(id.string().substr(7));
        if (!idOk) fail("Metadata sampel tidak valid.");
        for (const auto& earlier : out)
            if (earlier.id == id.string()) fail("Metadata sampel tidak valid.");
        if (!integerIn(bytes, 1, static_cast<double>(MAX_SAMPLE_BYTES))) fail("Metadata sampel tidak valid.");
        // Fractions are allowed, 0 is refused and exactly 30 passes.
        if (!duration.isNumber() || !(duration.number() > 0 && duration.number() <= 30))
            fail("Metadata sampel tidak valid.");
        if (!integerIn(pitch, MIN_PITCH, MAX_PITCH)) fail("Metadata sampel tidak valid.");
        if (!drum.isBool()) fail("Metadata sampel tidak valid.");

        SampleInfo info;
        info.id = std::string(id.string());
        info.name = textOr(name, 40, tr("Sampel"));
        // Falls back to the raw name and not to info.name, which is already cut to 40: a name of
        // 100 units stays whole as the file name.
        info.fileName = !blank(fileName) ? text(fileName, 120) : textOr(name, 120, "audio");
        info.mime = textOr(mime, 80, "application/octet-stream");
        info.bytes = static_cast<long long>(bytes.number());
        info.duration = duration.number();
        info.pitch = static_cast<int>(pitch.number());
        info.drum = drum.isTrue();
        total += info.bytes;
        // Sums the declared sizes, not the audio itself. Three samples of 20 MiB just fit, and a
        // fourth of a single byte fails. As each size is already bounded, the sum cannot overflow.
        if (total > MAX_TOTAL_SAMPLE_BYTES) fail("Total sampel melebihi 60 MB.");
        out.push_back(std::move(info));
    }
    return out;
}

Project validateProject(const JsonValue& raw) {
    constexpr std::string_view FORMAT = "Format proyek Tembrel tidak valid.";
    if (blank(raw) || !raw.isObject()) fail(FORMAT);
    const auto [app, version, samples, name, bpm, swing, master, tracks, patterns, song] =
        raw.members(PROJECT_MEMBERS);
    // The marker has to match exactly; a blank or differently cased one is not repaired.
    if (!app.isString() || app.string() != "morvelle") fail(FORMAT);
    if (!version.isNumber() || (version.number() != 1 && version.number() != 2)) fail(FORMAT);
    if (!tracks.isArray() || tracks.size() < 1 || tracks.size() > MAX_TRACKS) fail(FORMAT);
    if (!patterns.isArray() || patterns.size() < 1 || patterns.size() > MAX_PATTERNS) fail(FORMAT);

    Project p;
    p.samples = validateSamples(samples);

    for (const JsonValue t : tracks) {
        constexpr std::string_view BAD = "Data instrumen tidak valid.";
        if (blank(t)) fail(BAD);
        const auto [id, type, trackName, volume, pan, reverb, mute, solo] = t.members(TRACK_MEMBERS);
        if (!isIdentifier(id)) fail(BAD);
        for (const auto& earlier : p.tracks)
            if (earlier.id == id.string()) fail(BAD);
        if (!type.isString()) fail(BAD);
        // The type is looked up among the presets first, so a preset wins over a sample of the
        // same id. The name found becomes the track's default name.
        std::string instrumentName;
        if (const auto* preset = findPreset(type.string())) instrumentName = std::string(preset->name);
        else if (const auto* sample = p.findSample(type.string())) instrumentName = sample->name;
        else fail(BAD);

        Track track;
        track.id = std::string(id.string());
        track.type = std::string(type.string());
        track.name = textOr(trackName, 40, instrumentName);
        // Out-of-range levels are repaired rather than refused: a volume of 1.5 becomes 1.
        track.volume = num(volume, 0, 1, 0.7);
        track.pan = num(pan, -1, 1, 0);
        track.reverb = num(reverb, 0, 1, 0.1);
        // Only a literal true counts; 1 or "true" leaves the track unmuted, unlike the coercion in
        // num().
        track.mute = mute.isTrue();
        track.solo = solo.isTrue();
        p.tracks.push_back(std::move(track));
    }

    for (const JsonValue raw_pattern : patterns) {
        constexpr std::string_view BAD = "Data pattern tidak valid.";
        if (blank(raw_pattern)) fail(BAD);
        const auto [id, length, notes, patternName] = raw_pattern.members(PATTERN_MEMBERS);
        if (!isIdentifier(id)) fail(BAD);
        for (const auto& earlier : p.patterns)
            if (earlier.id == id.string()) fail(BAD);
        if (!length.isNumber() || (length.number() != 16 && length.number() != 32 && length.number() != 64))
            fail(BAD);
        if (blank(notes) || !(notes.isObject() || notes.isArray())) fail(BAD);

        Pattern pattern;
        pattern.id = std::string(id.string());
        pattern.length = static_cast<int>(length.number());
        std::size_t count = 0;
        const std::vector<JsonValue> lists = trackLists(notes, p.tracks);
        for (std::size_t t = 0; t < p.tracks.size(); ++t) {
            const Track& track = p.tracks[t];
            // Made for every track, in track order, even when it has no notes. Members of notes
            // that match no track are dropped.
            NoteList list{track.id, {}};
            const JsonValue& rawList = lists[t];
            if (!blank(rawList)) {
                if (!rawList.isArray() || rawList.size() > MAX_NOTES_PER_TRACK)
                    fail("Terlalu banyak nada dalam track.");
                list.notes.reserve(rawList.size());
                for (const JsonValue n : rawList) {
                    constexpr std::string_view BAD_NOTE = "Data nada tidak valid.";
                    if (blank(n)) fail(BAD_NOTE);
                    const auto [step, pitch, len, velocity] = n.members(NOTE_MEMBERS);
                    // Needs pattern.length, set above, and guarantees that a note starts inside
                    // the pattern, which the cut of its length relies on.
                    if (!integerIn(step, 0, pattern.length - 1)) fail(BAD_NOTE);
                    if (!integerIn(pitch, MIN_PITCH, MAX_PITCH)) fail(BAD_NOTE);
                    if (!integerIn(len, 1, 64)) fail(BAD_NOTE);
                    int s = static_cast<int>(step.number());
                    // A note running past the end is shortened, not refused: step 14 with length 8
                    // in a pattern of 16 becomes 2. As step is at most length - 1, the result is
                    // at least 1.
                    int l = std::min(static_cast<int>(len.number()), pattern.length - s);
                    list.notes.push_back(makeNote(s, static_cast<int>(pitch.number()), l,
                                                  num(velocity, 0.05, 1, 0.7)));
                }
                count += list.notes.size();
            }
            pattern.notes.push_back(std::move(list));
        }
        // Each track's list has its own limit; this one is for the sum over the pattern's tracks.
        if (count > MAX_NOTES_PER_PATTERN) fail("Terlalu banyak nada dalam pattern.");
        pattern.name = textOr(patternName, 30, "Pattern");
        p.patterns.push_back(std::move(pattern));
    }

    constexpr std::string_view BAD_SONG = "Susunan lagu tidak valid.";
    if (!song.isArray() || song.size() == 0 || song.size() > MAX_SONG) fail(BAD_SONG);
    for (const JsonValue entry : song) {
        // Looked up among the patterns just accepted. The same pattern may appear in the song many
        // times.
        if (!entry.isString() || !p.findPattern(entry.string())) fail(BAD_SONG);
        p.song.emplace_back(entry.string());
    }

    p.app = "morvelle";
    // Version 1 input is accepted above, but the result is marked 2 either way.
    p.version = 2;
    p.name = textOr(name, 70, tr("Untitled session"));
    // Rounds halves up, so 120.5 becomes 121. Clamping comes first, and since both bounds are
    // whole numbers, rounding cannot leave the range.
    p.bpm = static_cast<int>(std::floor(num(bpm, 40, 240, 100) + 0.5));
    p.swing = num(swing, 0, 0.6, 0);
    p.master = num(master, 0, 1, 0.75);
    return p;
}

}  // namespace tembrel
