#include "composer/model/instruments.h"

#include <cmath>
#include <cstdio>

#include "composer/i18n/i18n.h"
#include "composer/model/helpers.h"

namespace tembrel {
namespace {

// Two decimals with exact ties rounded away from zero, as the other
// fixed-decimal texts do; printf alone would give 0.12 for 0.125.
std::string fixed2(double v) {
    if (!std::isfinite(v)) return formatNumber(v);
    const bool negative = v < 0;
    double a = std::fabs(v);
    // Only odd multiples of 1/8 sit exactly halfway between two hundredths.
    const double eighths = a * 8;
    if (eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) a += 0.001;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", a);
    std::string out = buf;
    if (negative && out != "0.00") out.insert(out.begin(), '-');
    return out;
}

Instrument fromSample(const SampleInfo* s) {
    Instrument inst;
    inst.type = s->id;
    inst.name = s->name;
    inst.sub = (s->drum ? tr("Sekali putar") : pitchName(s->pitch)) + " \u00B7 " + fixed2(s->duration) + "s";
    inst.group = "Sampel saya";
    inst.icon = s->drum ? "drum" : "wave";
    inst.color = s->drum ? "#e6964a" : "#d1b16b";
    inst.drum = s->drum;
    inst.pitch = s->pitch;
    return inst;
}

}  // namespace

std::optional<Instrument> sampleInstrument(const Project& project, std::string_view id) {
    const SampleInfo* s = project.findSample(id);
    if (!s) return std::nullopt;
    return fromSample(s);
}

Instrument instrument(const Project& project, std::string_view type) {
    if (const InstrumentPreset* p = findPreset(type)) return p->toInstrument();
    if (auto inst = sampleInstrument(project, type)) return std::move(*inst);
    return findPreset("piano")->toInstrument();
}

std::vector<Instrument> allInstruments(const Project& project) {
    std::vector<Instrument> out;
    out.reserve(INSTRUMENTS.size() + project.samples.size());
    for (const auto& p : INSTRUMENTS) out.push_back(p.toInstrument());
    for (const auto& s : project.samples) out.push_back(fromSample(&s));
    return out;
}

std::string instrumentName(const Instrument& inst) {
    if (inst.type.starts_with("sample_")) return inst.name;
    return tr(inst.name);
}

std::string trackName(const Track& track) {
    const InstrumentPreset* p = findPreset(track.type);
    if (p && track.name == p->name) return tr(track.name);
    return track.name;
}

}  // namespace tembrel
