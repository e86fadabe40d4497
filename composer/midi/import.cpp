#include "composer/midi/import.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

#include "base/error.h"
#include "composer/format/json.h"
#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"
#include "composer/midi/smf.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/model/instruments.h"
#include "composer/util/utf16.h"

namespace tembrel::midi {
namespace {

constexpr int STEPS_PER_BAR = 16;
constexpr int MAX_PATTERN_BARS = 4;
// The longest song the model holds, 32 sections of 4 bars; notes past it
// are only counted.
constexpr int MAX_BARS = MAX_SONG * MAX_PATTERN_BARS;
constexpr int HORIZON = MAX_BARS * STEPS_PER_BAR;
constexpr int MAX_NOTE_STEPS = 64;
// Silence after the last note is kept up to the file's end, at most this
// far: a song may end on an empty pattern, but a track that ends minutes
// after its music should not make minutes of empty sections.
constexpr int MAX_TAIL_BARS = MAX_PATTERN_BARS;
constexpr double DEFAULT_BPM = 120;  // the format's tempo until a file sets one

// Bounds on what a file can make the survey keep, whatever it holds.
constexpr std::size_t MAX_PROGRAM_CHANGES = 1024;  // a channel
constexpr std::size_t MAX_MARKERS = 1024;
constexpr std::size_t MAX_TEXT_BYTES = 256;

constexpr int PRESETS = static_cast<int>(INSTRUMENTS.size());

int presetIndex(std::string_view type) {
    for (int i = 0; i < PRESETS; ++i)
        if (INSTRUMENTS[static_cast<std::size_t>(i)].type == type) return i;
    return 0;
}

// ---- General MIDI onto the presets --------------------------------------------

// The drum sound nearest each General MIDI percussion key (35-81, with the
// GM2 keys beside them): kicks, snares, claps and clicks, toms and hand
// drums, closed and open metal.
std::string_view drumOfKey(int key) {
    switch (key) {
        case 35: case 36: return "kick";
        case 37: case 38: case 40: return "snare";  // side stick, acoustic and electric
        case 41: case 43: case 45: case 47: case 48: case 50:  // toms
        case 60: case 61: case 62: case 63: case 64: case 65: case 66:  // bongos, congas, timbales
        case 67: case 68: case 78: case 79: case 86: case 87:  // agogos, cuicas, surdos
            return "tom";
        case 42: case 44:                  // closed and pedal hat
        case 51: case 53: case 59:         // rides keep time as a closed hat does
        case 54: case 69: case 70: case 73: case 74: case 80: case 82: case 83:  // shakers and scrapes
            return "hihat";
        case 46: case 49: case 52: case 55: case 57: case 81: case 84:  // open hat, crashes, open triangle
            return "openhat";
        default: return "clap";            // hand clap, claves, blocks, clicks and the rest
    }
}

// The melodic preset nearest each General MIDI program, by family.
struct ProgramRange {
    int last;  // the range ends with this program
    std::string_view type;
};
constexpr ProgramRange PROGRAMS[] = {
    {3, "piano"}, {5, "epiano"}, {6, "pluck"}, {7, "epiano"},    // pianos; the harpsichord plucks
    {11, "bell"}, {12, "pluck"}, {14, "bell"}, {15, "pluck"},    // chromatic percussion; marimba, dulcimer
    {23, "pad"},                                                 // organs hold like a pad
    {31, "pluck"},                                               // guitars
    {39, "bass"},                                                // basses
    {42, "violin"}, {43, "bass"}, {44, "violin"}, {46, "pluck"}, {47, "bass"},  // strings; pizzicato, harp, timpani
    {49, "violin"}, {54, "pad"}, {55, "piano"},                  // ensembles; synth strings and choirs; the hit
    {83, "violin"}, {84, "pluck"}, {87, "violin"},               // brass, reeds, pipes and leads sing
    {97, "pad"}, {98, "bell"}, {103, "pad"},                     // synth pads and effects; crystal
    {107, "pluck"}, {108, "bell"}, {111, "violin"},              // sitar to koto; kalimba; bagpipe, fiddle, shanai
    {114, "bell"}, {115, "pluck"}, {118, "bass"},                // tinkle bell, agogo, steel drums; wood block; drums
    {127, "pad"},                                                // sound effects
};

std::string_view instrumentOfProgram(int program) {
    for (const auto& r : PROGRAMS)
        if (program <= r.last) return r.type;
    return "piano";
}

int foldPitch(int key) {
    while (key < MIN_PITCH) key += 12;
    while (key > MAX_PITCH) key -= 12;
    return key;
}

// The shortest decimal fraction that the writer turns back into the same
// MIDI velocity (round(v × 127)), so composer-made velocities return exactly.
double velocityOf(int midi) {
    for (double scale : {100.0, 1000.0, 10000.0}) {
        const double v = std::round(midi / 127.0 * scale) / scale;
        if (std::lround(v * 127) == midi) return std::max(v, 0.05);
    }
    return std::max(midi / 127.0, 0.05);
}

// MIDI text is bytes: UTF-8 when it reads as such, else Latin-1. Control
// characters go.
std::string textOf(std::span<const std::uint8_t> data) {
    const std::string_view raw(reinterpret_cast<const char*>(data.data()), std::min(data.size(), MAX_TEXT_BYTES));
    std::string text;
    // A cut may split the last character of UTF-8 text.
    const std::size_t cut = data.size() > raw.size() ? 3 : 0;
    for (std::size_t drop = 0; drop <= cut && text.empty(); ++drop)
        if (isValidUtf8(raw.substr(0, raw.size() - drop))) text.assign(raw.substr(0, raw.size() - drop));
    if (text.empty())
        for (unsigned char c : raw) appendUtf8(text, c);
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return std::string(trimJsWhiteSpace(text));
}

// ---- Time -----------------------------------------------------------------------

// Ticks onto steps: the nearest step of a straight grid, or of one whose odd
// steps are late by the swing, as playback swings them.
struct Grid {
    double stepTicks = 24;
    double swing = 0;

    long long step(long long tick) const {
        const double pair = 2 * stepTicks;
        const double k = std::floor(static_cast<double>(tick) / pair);
        if (k > 1e15) return static_cast<long long>(2e15);
        const double r = static_cast<double>(tick) - k * pair;
        const double odd = stepTicks * (1 + swing);
        const int within = r < odd / 2 ? 0 : r < (odd + pair) / 2 ? 1 : 2;
        return 2 * static_cast<long long>(k) + within;
    }
};

// Where the note-ons fall within each pair of steps. A file whose every
// note-on lies on the pair's start or on one offbeat later than the
// straight one was swung (by its writer, or played to a swung grid).
class OffbeatSurvey {
public:
    void setGrid(double stepTicks) {
        pair_ = 2 * stepTicks;
        step_ = stepTicks;
        tolerance_ = std::max(1.0, stepTicks / 24);
    }
    void add(long long tick) {
        if (pair_ <= 0) return;
        const double r = std::fmod(static_cast<double>(tick), pair_);
        if (r <= tolerance_ || r >= pair_ - tolerance_) return;
        ++offbeats_;
        low_ = std::min(low_, r);
        high_ = std::max(high_, r);
        sum_ += r;
    }
    // The swing of the grid, 0 for a straight one.
    double swing() const {
        if (offbeats_ == 0 || high_ - low_ > tolerance_) return 0;
        const double late = sum_ / static_cast<double>(offbeats_) - step_;
        if (late <= tolerance_ || late > 0.6 * step_ + tolerance_) return 0;
        return std::min(late / step_, 0.6);
    }
    // The project's swing in whole percent, as the swing control sets it.
    // Ticks carry it only to half a tick, so of the swings that round to
    // these ticks the composer's own default is taken when it is one.
    double projectSwing() const {
        const double swing = this->swing();
        if (swing == 0) return 0;
        const double half = 0.5 / step_, usual = Project{}.swing;
        if (std::abs(swing - usual) <= half) return usual;
        return std::round(swing * 100) / 100;
    }

private:
    double pair_ = 0, step_ = 0, tolerance_ = 1;
    long long offbeats_ = 0;
    double low_ = std::numeric_limits<double>::infinity(), high_ = -low_, sum_ = 0;
};

// ---- First reading: everything but the notes --------------------------------------

struct Timed {
    long long tick;
    int value;
};

class Survey : public SmfVisitor {
public:
    std::optional<Timed> firstTempo;  // microseconds a quarter
    bool tempoChanges = false;
    std::optional<std::tuple<long long, int, int>> oddMetre;  // tick, numerator, denominator
    std::vector<std::pair<long long, std::string>> markers;
    std::array<std::vector<Timed>, 16> programs;
    std::vector<std::string> names;  // each track's first name
    OffbeatSurvey offbeats;
    long long end = 0;  // the latest end of a track

    void header(const SmfHeader& h) override {
        if (h.ticksPerQuarter) offbeats.setGrid(h.ticksPerQuarter / 4.0);
    }
    void note(const SmfNote& n) override { offbeats.add(n.on); }
    void program(int, long long tick, int channel, int program) override {
        auto& list = programs[static_cast<std::size_t>(channel)];
        if (list.size() < MAX_PROGRAM_CHANGES) list.push_back({tick, program});
    }
    void meta(int track, long long tick, int type, std::span<const std::uint8_t> data) override {
        if (type == META_TEMPO && data.size() == 3) {
            const int value = data[0] << 16 | data[1] << 8 | data[2];
            if (value == 0) return;
            if (!firstTempo) {
                firstTempo = Timed{tick, value};
            } else {
                if (value != firstTempo->value) tempoChanges = true;
                if (tick < firstTempo->tick) firstTempo = Timed{tick, value};
            }
        } else if (type == META_TIME_SIGNATURE && data.size() >= 2) {
            const int numerator = data[0], power = data[1];
            if (numerator == 0 || power > 6) return;
            const int denominator = 1 << power;
            // Bars fit 16-step bars when one holds a whole number of the
            // other: 2/4, 4/4, 2/2, 8/8, 4/2 ...
            const int sixteenths = numerator * 16;
            const bool fits = sixteenths % denominator == 0 &&
                              (16 % (sixteenths / denominator) == 0 || (sixteenths / denominator) % 16 == 0);
            if (!fits && (!oddMetre || tick < std::get<0>(*oddMetre)))
                oddMetre = std::make_tuple(tick, numerator, denominator);
        } else if (type == META_MARKER && markers.size() < MAX_MARKERS) {
            markers.emplace_back(tick, textOf(data));
        } else if (type == META_TRACK_NAME) {
            if (names.size() <= static_cast<std::size_t>(track)) names.resize(static_cast<std::size_t>(track) + 1);
            std::string& name = names[static_cast<std::size_t>(track)];
            if (name.empty()) name = textOf(data);
        }
    }
    void trackEnd(int, long long tick) override { end = std::max(end, tick); }

    // Sorted by time, so a note plays with the channel's last program
    // before it, whichever track set it.
    void finish() {
        for (auto& list : programs)
            std::stable_sort(list.begin(), list.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    }
    int programAt(int channel, long long tick) const {
        const auto& list = programs[static_cast<std::size_t>(channel)];
        auto it = std::upper_bound(list.begin(), list.end(), tick, [](long long t, const Timed& p) { return t < p.tick; });
        return it == list.begin() ? 0 : std::prev(it)->value;
    }
};

// ---- Second reading: the notes -------------------------------------------------

// A note on the steps of the whole song (or of a pattern), small: a dense
// file holds millions.
struct Cell {
    std::uint16_t step;
    std::uint8_t pitch, length, velocity;  // velocity in MIDI's 1..127
    bool operator==(const Cell&) const = default;
};

// One future track: a MIDI track's notes on one channel with one preset.
struct Part {
    int track = 0, channel = 0, preset = 0;
    std::vector<Cell> notes;  // by step, then pitch; one a step and pitch
    long long lastStep = -1;  // the last note-on, also past the horizon
    bool onlyPartOfItsTrack = false;
};

// Collects the notes of the first 16 parts in track, channel and preset
// order. A track's parts are known only at its end, so it holds at most as
// many as may still be kept, dropping the last in that order when an
// earlier one turns up; each holds a grid of steps and pitches for each bar
// it has notes in, so a file's notes cost at most that memory however many
// they are.
class Collector : public SmfVisitor {
public:
    Collector(const Survey& survey, const Grid& grid) : survey_(survey), grid_(grid) {}

    std::vector<Part> kept;
    long long partsFound = 0;

    void note(const SmfNote& n) override {
        const bool drum = n.channel == DRUM_CHANNEL;
        const int preset = presetIndex(drum ? drumOfKey(n.key) : instrumentOfProgram(survey_.programAt(n.channel, n.on)));
        const int order = n.channel * PRESETS + preset;
        seen_.set(static_cast<std::size_t>(order));
        const std::size_t room = static_cast<std::size_t>(MAX_TRACKS) - std::min(kept.size(), std::size_t{MAX_TRACKS});
        if (room == 0) return;
        auto it = std::lower_bound(held_.begin(), held_.end(), order, [](const Held& h, int o) { return h.order < o; });
        if (it == held_.end() || it->order != order) {
            const auto at = it - held_.begin();
            if (held_.size() == room) {
                if (it == held_.end()) return;  // later than every part that may still be kept
                held_.pop_back();
            }
            it = held_.insert(held_.begin() + at, Held{order, n.channel, preset});
        }
        const long long on = grid_.step(n.on);
        it->lastStep = std::max(it->lastStep, on);
        if (on >= HORIZON) return;
        const auto length = static_cast<int>(std::clamp<long long>(grid_.step(n.off) - on, 1, MAX_NOTE_STEPS));
        const int pitch = drum ? INSTRUMENTS[static_cast<std::size_t>(preset)].pitch : foldPitch(n.key);
        // Notes struck together on one step and pitch are one, the louder
        // and the longer.
        auto& bar = it->bars[static_cast<std::size_t>(on / STEPS_PER_BAR)];
        if (!bar) bar = std::make_unique<BarCells>();
        std::uint16_t& cell = (*bar)[static_cast<std::size_t>(on % STEPS_PER_BAR) * 128 + static_cast<std::size_t>(pitch)];
        const int velocity = std::max(cell & 0x7f, n.velocity);
        const int steps = std::max(cell ? (cell >> 7) + 1 : 0, length);
        cell = static_cast<std::uint16_t>((steps - 1) << 7 | velocity);
    }

    void trackEnd(int track, long long) override {
        const auto parts = static_cast<long long>(seen_.count());
        partsFound += parts;
        for (Held& h : held_) {
            Part part{track, h.channel, h.preset, {}, h.lastStep, parts == 1};
            for (std::size_t b = 0; b < h.bars.size(); ++b) {
                if (!h.bars[b]) continue;
                for (std::size_t i = 0; i < h.bars[b]->size(); ++i) {
                    const std::uint16_t c = (*h.bars[b])[i];
                    if (c)
                        part.notes.push_back({static_cast<std::uint16_t>(b * STEPS_PER_BAR + i / 128),
                                              static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>((c >> 7) + 1),
                                              static_cast<std::uint8_t>(c & 0x7f)});
                }
            }
            kept.push_back(std::move(part));
        }
        held_.clear();
        seen_.reset();
    }

private:
    // A bar's step × 128 + pitch: 0, or (length − 1) << 7 | velocity.
    using BarCells = std::array<std::uint16_t, STEPS_PER_BAR * 128>;
    struct Held {
        int order, channel, preset;
        std::vector<std::unique_ptr<BarCells>> bars = std::vector<std::unique_ptr<BarCells>>(MAX_BARS);
        long long lastStep = -1;
    };

    const Survey& survey_;
    const Grid& grid_;
    std::vector<Held> held_;  // in part order
    std::bitset<16 * PRESETS> seen_;
};

// ---- Bars into patterns -----------------------------------------------------------

struct Chunk {
    int bar, bars;
    std::string label;  // the marker its section starts with
};

// Bars split into pattern lengths, longest first: 3 is 2 and 1.
void split(int bar, int bars, int longest, const std::string& label, std::vector<Chunk>& out) {
    while (bars > 0) {
        int n = longest;
        while (n > bars) n /= 2;
        out.push_back({bar, n, label});
        bar += n;
        bars -= n;
    }
}

using Content = std::vector<std::vector<Cell>>;  // a track's notes, steps from the chunk's start

Content contentOf(const std::vector<Part>& parts, const Chunk& chunk) {
    const int from = chunk.bar * STEPS_PER_BAR, to = from + chunk.bars * STEPS_PER_BAR;
    Content content(parts.size());
    for (std::size_t t = 0; t < parts.size(); ++t) {
        const auto& notes = parts[t].notes;
        auto it = std::lower_bound(notes.begin(), notes.end(), from, [](const Cell& c, int s) { return c.step < s; });
        for (; it != notes.end() && it->step < to; ++it)
            content[t].push_back({static_cast<std::uint16_t>(it->step - from), it->pitch,
                                  static_cast<std::uint8_t>(std::min(int{it->length}, to - it->step)), it->velocity});
    }
    return content;
}

// How many of a pattern's notes the model's limits keep. The earliest are
// kept, tracks in order at one step, so each track keeps up to 512 and all
// of them together up to 2,048.
long long keptOf(const Content& content) {
    long long kept = 0;
    for (const auto& list : content) kept += std::min<long long>(static_cast<long long>(list.size()), MAX_NOTES_PER_TRACK);
    return std::min<long long>(kept, MAX_NOTES_PER_PATTERN);
}

long long notesOf(const Content& content) {
    long long n = 0;
    for (const auto& list : content) n += static_cast<long long>(list.size());
    return n;
}

// Those notes.
Content limited(const Content& content) {
    if (keptOf(content) == notesOf(content)) return content;
    std::vector<std::tuple<int, std::size_t, std::size_t>> order;  // step, track, index
    for (std::size_t t = 0; t < content.size(); ++t)
        for (std::size_t i = 0; i < content[t].size(); ++i) order.emplace_back(content[t][i].step, t, i);
    std::sort(order.begin(), order.end());
    Content out(content.size());
    long long kept = 0;
    for (const auto& [step, t, i] : order) {
        if (kept == MAX_NOTES_PER_PATTERN) break;
        if (out[t].size() == static_cast<std::size_t>(MAX_NOTES_PER_TRACK)) continue;
        out[t].push_back(content[t][i]);
        ++kept;
    }
    for (auto& list : out)
        std::sort(list.begin(), list.end(), [](const Cell& a, const Cell& b) {
            return std::tie(a.step, a.pitch) < std::tie(b.step, b.pitch);
        });
    return out;
}

enum class Cut { None, Sections, Patterns };

struct Arrangement {
    struct Pat {
        int bars;
        std::string label;
        Content content;
    };
    std::vector<Pat> patterns;
    std::vector<int> song;
    int barsKept = 0;
    Cut cut = Cut::None;
    bool byMarkers = false;
    long long keptNotes = 0, droppedNotes = 0;

    long long patternSteps() const {
        long long steps = 0;
        for (const auto& p : patterns) steps += p.bars * STEPS_PER_BAR;
        return steps;
    }
    // Most music first; then the file's own sections; then the fewest
    // distinct steps, patterns and sections.
    auto rank() const {
        return std::make_tuple(-keptNotes, !byMarkers, patternSteps(), patterns.size(), song.size());
    }
};

Arrangement arrange(const std::vector<Part>& parts, const std::vector<Chunk>& chunks, long long lastBar,
                    bool byMarkers) {
    Arrangement a;
    a.byMarkers = byMarkers;
    for (const Chunk& chunk : chunks) {
        if (a.song.size() == static_cast<std::size_t>(MAX_SONG)) {
            a.cut = Cut::Sections;
            break;
        }
        Content content = contentOf(parts, chunk);
        auto same = std::find_if(a.patterns.begin(), a.patterns.end(), [&](const Arrangement::Pat& p) {
            return p.bars == chunk.bars && p.content == content;
        });
        if (same == a.patterns.end()) {
            if (a.patterns.size() == static_cast<std::size_t>(MAX_PATTERNS)) {
                a.cut = Cut::Patterns;
                break;
            }
            a.patterns.push_back({chunk.bars, chunk.label, std::move(content)});
            same = std::prev(a.patterns.end());
        }
        a.song.push_back(static_cast<int>(same - a.patterns.begin()));
        a.barsKept += chunk.bars;
    }
    if (a.cut == Cut::None && lastBar >= a.barsKept) a.cut = Cut::Sections;

    // Once music was left out, silence at the song's end is pointless.
    auto empty = [&](int p) {
        for (const auto& list : a.patterns[static_cast<std::size_t>(p)].content)
            if (!list.empty()) return false;
        return true;
    };
    if (a.cut != Cut::None)
        while (a.song.size() > 1 && empty(a.song.back())) a.song.pop_back();
    std::vector<int> renumber(a.patterns.size(), -1);
    std::vector<Arrangement::Pat> used;
    for (int& p : a.song) {
        if (renumber[static_cast<std::size_t>(p)] < 0) {
            renumber[static_cast<std::size_t>(p)] = static_cast<int>(used.size());
            used.push_back(std::move(a.patterns[static_cast<std::size_t>(p)]));
        }
        p = renumber[static_cast<std::size_t>(p)];
    }
    a.patterns = std::move(used);

    for (int p : a.song) {
        const Content& content = a.patterns[static_cast<std::size_t>(p)].content;
        a.keptNotes += keptOf(content);
        a.droppedNotes += notesOf(content) - keptOf(content);
    }
    return a;
}

// ---- The project -----------------------------------------------------------------

std::string metreText(int numerator, int denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// A track named as the file names it, unless its MIDI track became several
// tracks; a preset's name in either language is stored as the preset's, so
// the interface translates it again.
std::string trackNameOf(const Part& part, const Survey& survey) {
    const auto& preset = INSTRUMENTS[static_cast<std::size_t>(part.preset)];
    const auto t = static_cast<std::size_t>(part.track);
    const std::string named = part.onlyPartOfItsTrack && t < survey.names.size() ? survey.names[t] : "";
    if (named.empty() || named == trIn("id", preset.name) || named == trIn("en", preset.name))
        return std::string(preset.name);
    return named;
}

}  // namespace

MidiImport importMidi(std::span<const std::uint8_t> bytes, std::string_view name) {
    Survey survey;
    const SmfSummary summary = readSmf(bytes, survey);
    survey.finish();
    std::vector<std::string> notices;

    const double fileBpm = survey.firstTempo ? 60'000'000.0 / survey.firstTempo->value : DEFAULT_BPM;
    const int bpm = static_cast<int>(std::clamp(std::floor(fileBpm + 0.5), 40.0, 240.0));
    if (std::floor(fileBpm + 0.5) != bpm)
        notices.push_back(tr("Tempo file {bpm} BPM di luar 40–240 BPM; proyek memakai {used} BPM.",
                             {{"bpm", static_cast<long long>(std::floor(fileBpm + 0.5))}, {"used", bpm}}));
    if (survey.tempoChanges)
        notices.push_back(tr("Tempo file berubah di tengah lagu; proyek memakai tempo pertamanya, {bpm} BPM.",
                             {{"bpm", bpm}}));

    Grid grid;
    if (summary.header.ticksPerQuarter) {
        grid.stepTicks = summary.header.ticksPerQuarter / 4.0;
        grid.swing = survey.offbeats.swing();
    } else {
        // Frames count seconds: the steps are those of the project's tempo.
        grid.stepTicks = summary.header.ticksPerSecond * 60.0 / bpm / 4.0;
        notices.push_back(
            tr("File ini menghitung waktu dalam frame SMPTE; nadanya ditempatkan pada ketukan {bpm} BPM.", {{"bpm", bpm}}));
    }
    if (survey.oddMetre) {
        const auto [tick, numerator, denominator] = *survey.oddMetre;
        notices.push_back(tr("File ini bertanda birama {metre}; nadanya ditempatkan pada birama 16 step.",
                             {{"metre", metreText(numerator, denominator)}}));
    }
    if (summary.damaged)
        notices.push_back(tr("File MIDI ini rusak di beberapa bagian; bagian yang terbaca sudah dimuat."));

    Collector collector(survey, grid);
    readSmf(bytes, collector);
    std::vector<Part>& parts = collector.kept;
    if (parts.empty()) throw UserError(tr("File MIDI ini tidak berisi nada."));

    long long lastStep = -1;
    for (const Part& p : parts) lastStep = std::max(lastStep, p.lastStep);
    const long long lastBar = lastStep / STEPS_PER_BAR;
    const long long noteBars = std::min<long long>(lastBar + 1, MAX_BARS);
    const long long endBars = (grid.step(survey.end) + STEPS_PER_BAR - 1) / STEPS_PER_BAR;
    const int bars = static_cast<int>(std::max<long long>(
        1, std::clamp<long long>(endBars, noteBars, std::min<long long>(noteBars + MAX_TAIL_BARS, MAX_BARS))));

    // The file's markers on bar lines, its sections.
    std::vector<std::pair<int, std::string>> sections;
    for (const auto& [tick, text] : survey.markers) {
        const long long step = grid.step(tick);
        if (step % STEPS_PER_BAR || step >= static_cast<long long>(bars) * STEPS_PER_BAR) continue;
        const int bar = static_cast<int>(step / STEPS_PER_BAR);
        if (std::none_of(sections.begin(), sections.end(), [&](const auto& s) { return s.first == bar; }))
            sections.emplace_back(bar, text);
    }
    std::sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Of the ways to cut the bars, the best; one other at a time beside it,
    // as a dense file's patterns take megabytes.
    std::optional<Arrangement> best;
    auto consider = [&](Arrangement a) {
        if (!best || a.rank() < best->rank()) best = std::move(a);
    };
    if (!sections.empty()) {
        if (sections.front().first != 0) sections.insert(sections.begin(), {0, ""});
        std::vector<Chunk> chunks;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const int end = i + 1 < sections.size() ? sections[i + 1].first : bars;
            split(sections[i].first, end - sections[i].first, MAX_PATTERN_BARS, sections[i].second, chunks);
        }
        consider(arrange(parts, chunks, lastBar, true));
    }
    for (int length : {MAX_PATTERN_BARS, 2, 1}) {
        std::vector<Chunk> chunks;
        for (int bar = 0; bar < bars; bar += length) split(bar, std::min(length, bars - bar), length, "", chunks);
        consider(arrange(parts, chunks, lastBar, false));
    }

    // What the model's limits left out, in one notice.
    std::string leftOut;
    auto add = [&](std::string sentence) { leftOut += (leftOut.empty() ? "" : " ") + sentence; };
    if (collector.partsFound > MAX_TRACKS)
        add(tr("{count} track di luar batas 16 track tidak dimuat.", {{"count", collector.partsFound - MAX_TRACKS}}));
    long long songBars = 0;
    for (int p : best->song) songBars += best->patterns[static_cast<std::size_t>(p)].bars;
    if (best->cut != Cut::None && lastBar >= songBars) {
        const long long count = lastBar + 1 - songBars;
        add(best->cut == Cut::Patterns
                ? tr("{count} birama yang memerlukan lebih dari 8 pattern tidak dimuat.", {{"count", count}})
                : tr("{count} birama di luar 32 bagian lagu tidak dimuat.", {{"count", count}}));
    }
    if (best->droppedNotes)
        add(tr("{count} nada di luar batas 512 nada per track dan 2048 per pattern tidak dimuat.",
               {{"count", best->droppedNotes}}));
    if (!leftOut.empty()) notices.push_back(std::move(leftOut));

    // The first track's name is the song's, in either format.
    Project project;
    const std::string songName = survey.names.empty() ? "" : survey.names[0];
    project.name = songName.empty() ? std::string(name) : songName;
    project.bpm = bpm;
    project.swing = summary.header.ticksPerQuarter ? survey.offbeats.projectSwing() : 0;
    for (const Part& part : parts) {
        Track track = makeTrack(project, INSTRUMENTS[static_cast<std::size_t>(part.preset)].type);
        track.name = trackNameOf(part, survey);
        project.tracks.push_back(std::move(track));
    }
    for (std::size_t p = 0; p < best->patterns.size(); ++p) {
        const auto& source = best->patterns[p];
        Pattern pattern;
        pattern.id = uid();
        pattern.name = source.label.empty() ? "Pattern " + std::string(1, static_cast<char>('A' + p)) : source.label;
        pattern.length = source.bars * STEPS_PER_BAR;
        const Content notes = limited(source.content);
        for (std::size_t t = 0; t < project.tracks.size(); ++t) {
            NoteList list{project.tracks[t].id, {}};
            for (const Cell& c : notes[t])
                list.notes.push_back(makeNote(c.step, c.pitch, c.length, velocityOf(c.velocity)));
            pattern.notes.push_back(std::move(list));
        }
        project.patterns.push_back(std::move(pattern));
    }
    for (int p : best->song) project.song.push_back(project.patterns[static_cast<std::size_t>(p)].id);

    // Through the gate every project from outside passes.
    const JsonDocument document = parseJson(writeProjectJson(project));
    return {validateProject(document.root()), std::move(notices)};
}

MidiImport readMidiFile(const std::filesystem::path& path) {
    std::optional<std::string> bytes = readFileUpTo(path, MAX_MIDI_FILE_BYTES);
    if (!bytes) throw UserError(tr(MIDI_FILE_TOO_LARGE));
    return importMidi(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                      path.stem().string());
}

bool isMidiFile(std::string_view name, std::string_view mime) {
    if (mime == "audio/midi" || mime == "audio/x-midi" || mime == "audio/mid" || mime == "audio/sp-midi") return true;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "mid" || ext == "midi" || ext == "kar" || ext == "rmi";
}

}  // namespace tembrel::midi
