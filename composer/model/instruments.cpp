/*
 * Turns presets and a project's samples into one common record, so callers need not know which
 * kind a track plays. Lookups try the presets first and the samples next, and instrument() ends at
 * the piano preset. Preset names pass through translation, while sample names and changed track
 * names are returned as stored.
 */
#include "composer/model/instruments.h"

#include <cmath>
#include <cstdio>

#include "composer/i18n/i18n.h"
#include "composer/model/helpers.h"
#include "composer/util/number.h"

namespace tembrel {
namespace {


Instrument fromSample(const SampleInfo* s) {
    Instrument inst;
    inst.type = s->id;
    inst.name = s->name;
    // A pitched sample at 60 lasting 1.5 seconds reads "C4 · 1.50s"; a drum shows a translated
    // phrase in place of the pitch.
    inst.sub = (s->drum ? tr("Sekali putar") : pitchName(s->pitch)) + " \u00B7 " + toFixed(s->duration, 2) + "s";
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
    // No null test is needed: INSTRUMENTS holds a piano entry, and removing it would break this
    // fallback.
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
