#pragma once
// The built-in instrument presets and the instrument record that samples
// also produce.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/model/project.h"

namespace tembrel {

struct Instrument {
    std::string type;   // preset key, or the sample id
    std::string name;   // English message key for presets; user data for samples
    std::string sub;
    std::string group;
    std::string icon;
    std::string color;  // "#rrggbb"
    bool drum = false;
    int pitch = 60;     // default pitch for grid notes and previews
};

struct InstrumentPreset {
    std::string_view type, name, sub, group, icon, color;
    bool drum;
    int pitch;

    Instrument toInstrument() const {
        return {std::string(type), std::string(name), std::string(sub), std::string(group),
                std::string(icon), std::string(color), drum, pitch};
    }
};

// In library order.
inline constexpr std::array<InstrumentPreset, 13> INSTRUMENTS{{
    {"kick", "Kick 808", "Deep & round", "Drum machine", "drum", "#e6964a", true, 36},
    {"snare", "Snare", "Crisp & punchy", "Drum machine", "drum", "#e6964a", true, 38},
    {"hihat", "Closed hat", "Tight & bright", "Drum machine", "drum", "#e6964a", true, 42},
    {"openhat", "Open hat", "Airy & open", "Drum machine", "drum", "#e6964a", true, 46},
    {"clap", "Clap", "Analog handclap", "Drum machine", "drum", "#e6964a", true, 39},
    {"tom", "Low tom", "Warm percussion", "Drum machine", "drum", "#e6964a", true, 41},
    {"piano", "Studio piano", "Soft & intimate", "Melodic", "piano", "#d1b16b", false, 60},
    {"epiano", "Electric keys", "Mellow & rounded", "Melodic", "piano", "#d1b16b", false, 60},
    {"violin", "Violin", "Expressive strings", "Melodic", "violin", "#d9792b", false, 67},
    {"bass", "Sub bass", "Low-end foundation", "Melodic", "wave", "#aab875", false, 36},
    {"pluck", "Glass pluck", "Clean & delicate", "Melodic", "wave", "#c7af70", false, 60},
    {"pad", "Dream pad", "Slow & spacious", "Melodic", "wave", "#d9792b", false, 60},
    {"bell", "Celesta", "Shimmering bells", "Melodic", "piano", "#d1b16b", false, 72},
}};

// The preset with this type, or null.
inline const InstrumentPreset* findPreset(std::string_view type) {
    for (const auto& p : INSTRUMENTS)
        if (p.type == type) return &p;
    return nullptr;
}

// The instrument of a sample of the project, or none when the project has
// no sample with that id. `sub` is already translated (it holds a pitch or
// a duration); `group` stays the key "Sampel saya".
std::optional<Instrument> sampleInstrument(const Project& project, std::string_view id);

// The preset of that type, else the instrument of the project's sample with
// that id, else the piano preset. Never fails.
Instrument instrument(const Project& project, std::string_view type);

// The presets in library order, then the project's samples in their order.
std::vector<Instrument> allInstruments(const Project& project);

// A sample instrument's stored name; a preset's name translated.
std::string instrumentName(const Instrument& inst);

// The translated preset name while the track still carries its preset's
// name exactly; otherwise the stored name, which is user data.
std::string trackName(const Track& track);

}  // namespace tembrel
