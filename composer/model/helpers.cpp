/*
 * Makes identifiers, limits numbers, escapes markup and names pitches, without reading the model.
 * An id joins a random part to the current time, so ids drawn in the same millisecond differ
 * unless their random digits coincide. The one state kept is a random generator per thread.
 */
#include "composer/model/helpers.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

namespace tembrel {
namespace {

constexpr char DIGITS36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::mt19937_64& generator() {
    thread_local std::mt19937_64 gen = [] {
        // Eight draws seed the generator on a thread's first use; no lock is needed as threads do
        // not share it.
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return gen;
}

std::string base36(std::uint64_t v) {
    if (v == 0) return "0";
    std::string out;
    while (v) {
        // Remainders come lowest digit first, hence the insertion in front: 71 gives z, then 1, so
        // "1z".
        out.insert(out.begin(), DIGITS36[v % 36]);
        v /= 36;
    }
    return out;
}

}  // namespace

std::string uid() {
    // The fraction is a 53-bit integer over 2^53, expanded exactly in base 36:
    // multiplying by 36 stays below 2^59.
    constexpr int FRACTION_BITS = 53;
    constexpr std::uint64_t MASK = (std::uint64_t{1} << FRACTION_BITS) - 1;
    std::uint64_t frac = generator()() & MASK;
    std::string id = "x";
    // A fraction of one half gives 18, the digit i, and leaves 0, so the loop ends after one
    // digit.
    for (int i = 0; i < 9 && frac != 0; ++i) {
        frac *= 36;
        id += DIGITS36[frac >> FRACTION_BITS];
        frac &= MASK;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    id += base36(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    return id;
}

double clamp(double v, double lo, double hi) {
    if (std::isnan(v)) return v;
    return v < lo ? lo : (v > hi ? hi : v);
}

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string pitchName(int midi) {
    static constexpr std::array<std::string_view, 12> NAMES{
        "C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F", "G", "G\u266F", "A", "A\u266F", "B"};
    // Division truncates toward zero, so negatives are shifted first to round down: -1 gives
    // octave -2 and index 11, "B-2".
    const int octave = (midi >= 0 ? midi / 12 : (midi - 11) / 12) - 1;
    const int index = ((midi % 12) + 12) % 12;
    return std::string(NAMES[index]) + std::to_string(octave);
}

}  // namespace tembrel
