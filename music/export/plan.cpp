/*
 * Turns the export dialog's choices into a list of patterns, a length in seconds and the estimate
 * text. readRepeats makes a usable count from whatever was typed, exportPlan lays out the patterns
 * that many times, and exportDuration adds room for sounds that ring past the end. The resulting
 * duration feeds exportFrames, exportWithinLimit and exportEstimateText. A plan points into its
 * project, so it must not outlive that project or changes to its patterns.
 */
#include "music/export/plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "music/mixer/timing.h"
#include "composer/i18n/i18n.h"
#include "composer/model/editor_state.h"
#include "composer/util/number.h"

namespace tembrel::music {

namespace {

bool isJsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A text field's value read as JavaScript's Number() reads it (the forms a
// person types: decimals, exponents, Infinity, 0x/0o/0b integers).
double jsNumber(std::string_view text) {
    while (!text.empty() && isJsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJsSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return 0;
    std::string s(text);
    if (s == "Infinity" || s == "+Infinity") return INFINITY;
    if (s == "-Infinity") return -INFINITY;
    // A prefix needs at least one digit after it: "0x" alone falls through to the decimal scan and
    // fails there. So does "-0x10", as a sign is not accepted before a prefix.
    if (s.size() > 2 && s[0] == '0') {
        int base = s[1] == 'x' || s[1] == 'X' ? 16 : s[1] == 'o' || s[1] == 'O' ? 8 : s[1] == 'b' || s[1] == 'B' ? 2 : 0;
        if (base) {
            double v = 0;
            for (std::size_t i = 2; i < s.size(); ++i) {
                // Letters count from 10 whatever the base, so the check below rejects 'g' (16) in
                // hex and '2' in binary; other characters get 99, which is above every base.
                int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0'
                        : std::isalpha(static_cast<unsigned char>(s[i])) ? std::tolower(s[i]) - 'a' + 10
                                                                         : 99;
                if (d >= base) return NAN;
                v = v * base + d;
            }
            return v;
        }
    }
    // Decimal literal: digits, one point, optional exponent; nothing else.
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "+" do
    // not.
    if (digits == 0) return NAN;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        if (expDigits == 0) return NAN;
    }
    // Leftover characters make the text invalid. strtod alone would read "12abc" as 12.
    if (i != s.size()) return NAN;
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

int readRepeats(std::string_view text) {
    double v = jsNumber(text);
    // Empty, zero and unreadable text all mean one repeat. The rest is clamped, then rounded half
    // up: "2.5" gives 3, "-3" gives 1 and "Infinity" gives 16.
    if (std::isnan(v) || v == 0) v = 1;
    v = std::clamp(v, 1.0, 16.0);
    return static_cast<int>(std::floor(v + 0.5));
}

ExportPlan exportPlan(const Project& project, ExportSource source, std::string_view selectedPattern, int repeats) {
    std::vector<std::string_view> order;
    if (source == ExportSource::Song)
        order.assign(project.song.begin(), project.song.end());
    else
        order.push_back(selectedPattern);
    ExportPlan plan;
    long long steps = 0;
    // Repeats the whole order, so a song A B played twice is A B A B. Ids without a pattern are
    // skipped and add no time.
    for (int r = 0; r < repeats; ++r)
        for (auto id : order)
            if (const Pattern* p = project.findPattern(id)) {
                plan.list.push_back(p);
                steps += p->length;
            }
    // Four steps to a beat: 32 steps at 120 bpm are 32 * 60 / 120 / 4 = 4 seconds.
    plan.seconds = static_cast<double>(steps) * 60 / project.bpm / 4;
    return plan;
}

double exportDuration(const ExportPlan& plan, const Project& project, bool includeTail) {
    if (!includeTail) return plan.seconds;
    double end = plan.seconds;
    double start = 0;
    // Looks for the latest moment a sample is still sounding. Tracks that use no sample are not
    // measured; the fixed tail added at the end is their allowance.
    for (const Pattern* pattern : plan.list) {
        for (const Track& track : project.tracks) {
            if (!audible(project, track)) continue;
            const SampleInfo* sample = project.findSample(track.type);
            if (!sample) continue;
            const std::vector<Note>* notes = pattern->find(track.id);
            if (!notes) continue;
            for (const Note& note : *notes) {
                double offset = 0;
                // Summed step by step because a step's duration depends on its position.
                for (int s = 0; s < note.step; ++s) offset += stepDuration(s, project);
                // Pitch changes playback speed and so length: a 2-second sample played 12
                // semitones above its root runs at rate 2 and lasts 1 second. Drums keep their
                // recorded speed.
                const double rate = sample->drum ? 1.0 : std::pow(2.0, (note.pitch - sample->pitch) / 12.0);
                const double natural = sample->duration / rate;
                const double sound =
                    sample->drum ? natural : std::min(natural, noteDuration(note.step, note.length, project) + 0.025);
                end = std::max(end, start + offset + sound);
            }
        }
        start += pattern->length * 60.0 / project.bpm / 4;
    }
    return end + EXPORT_TAIL_SECONDS;
}

// Rounded up, so a final partial frame is kept.
long long exportFrames(double duration) { return static_cast<long long>(std::ceil(EXPORT_RATE * duration)); }

bool exportWithinLimit(double duration) { return duration <= EXPORT_LIMIT_SECONDS; }

std::string exportEstimateText(double duration) {
    // Counts 4 bytes per frame, with a megabyte as 1024 * 1024 bytes.
    const double mb = duration * EXPORT_RATE * 4 / 1024 / 1024;
    std::string text = tr("{seconds} detik · sekitar {size} MB", {{"seconds", toFixed(duration, 1)}, {"size", toFixed(mb, 1)}});
    if (!exportWithinLimit(duration)) text += tr(" · Maksimal 10 menit per ekspor.");
    return text;
}

}  // namespace tembrel::music
