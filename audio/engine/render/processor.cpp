/*
 * Turns each parameter's timed events into values for one quantum, and mixes a processor's
 * sounding inputs into the bus it reads. insert() and cancel() edit the timeline; compute() walks
 * it forward and puts spent events on `retired` instead of freeing them on the render thread.
 * compute() also notes how long a value will hold, edits clear that note, and computeParams() uses
 * the minimum over the parameters to skip whole quanta. pullInputs() settles the channel count,
 * then calls mixInto() for each sounding source. Silence travels as a flag, so the samples of a
 * silent bus may be stale.
 */
#include "audio/engine/render/processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tembrel::audio {

namespace {

bool isRamp(const AutomationEvent* e) {
    return e && (e->type == EventType::LinearRamp || e->type == EventType::ExponentialRamp);
}

// Pushes each event onto the front of `retired`, so the chain comes out reversed. `next` is read
// first because the event belongs to the retired list from then on.
void retireChain(AutomationEvent* e, Retirable*& retired) {
    while (e) {
        AutomationEvent* next = e->next;
        e->retireNext = retired;
        retired = e;
        e = next;
    }
}

}  // namespace

std::int64_t frameAtOrAfter(double t, double sampleRate) {
    // Written as a negated test so that NaN also gives frame 0, along with zero and negative
    // times.
    if (!(t > 0)) return 0;
    // At 48000 Hz, 0.50001 s is 24000.48 frames and gives 24001. The product can round to just
    // beside a whole number, so the two loops then step to the frame whose own time, by division,
    // is the first at or after t.
    auto f = static_cast<std::int64_t>(std::ceil(t * sampleRate));
    while (f > 0 && static_cast<double>(f - 1) / sampleRate >= t) --f;
    while (static_cast<double>(f) / sampleRate < t) ++f;
    return f;
}

void Bus::materialize() {
    if (!silent) return;
    for (int c = 0; c < channels; ++c) std::memset(data[c], 0, sizeof(float) * QUANTUM);
    // Cleared only once the channels in use are zeroed: from here on readers take the samples at
    // their word.
    silent = false;
}

// The value `cur` gives at time t when no ramp follows it. Only a target depends on t; a ramp
// already reached counts as its end value, and with no event the intrinsic value stands.
float ParamProcessor::holdValue(double t, const AutomationEvent* cur) const {
    if (!cur) return intrinsic;
    if (cur->type != EventType::SetTarget) return cur->value;
    return static_cast<float>(cur->value + (static_cast<double>(cur->startValue) - cur->value) *
                                               std::exp(-(t - cur->time) / cur->timeConstant));
}

// Finds where a ramp begins, which depends on what precedes it: the event in force, or with none,
// the intrinsic value at the time the ramp was made.
void ParamProcessor::rampStart(const AutomationEvent* cur, const AutomationEvent* ramp, double& t0,
                               float& v0) const {
    if (!cur) {
        t0 = ramp->insertTime;
        v0 = intrinsic;
    } else if (cur->type == EventType::SetTarget) {
        // A ramp after a target takes over from where the target has got to.
        t0 = std::max(cur->time, ramp->insertTime);
        v0 = holdValue(t0, cur);
    } else {
        t0 = cur->time;
        v0 = cur->value;
    }
}

namespace {

// out[i] = base + v * step^i, eight independent products at a time: a running product would
// wait on the previous multiply every sample.
void fillGeometric(float* out, int n, double base, double v, double step) {
    double lane[8];
    double p = 1;
    for (int j = 0; j < 8; ++j) {
        lane[j] = v * p;
        p *= step;
    }
    // After eight multiplications p is step^8, which moves each lane on by one block. With step
    // 0.5 and v 1 the lanes start at 1, 0.5 and so on to 1/128, and lane 0 next gives 1/256 for
    // the ninth sample.
    const double stride = p;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) {
            out[i + j] = static_cast<float>(base + lane[j]);
            lane[j] *= stride;
        }
    }
    // The lanes already stand at the next block, so the last n % 8 samples come straight from
    // them: for n = 10, samples 8 and 9 are lanes 0 and 1.
    for (int j = 0; i < n; ++i, ++j) out[i] = static_cast<float>(base + lane[j]);
}

}  // namespace

void ParamProcessor::compute(std::int64_t frame0, double sampleRate, Retirable*& retired, float* quantum) {
    // The quantum's values are written to `quantum`; `values` says where they are.
    if (!inputs && frame0 + QUANTUM <= holdUntil) {
        // (Without inputs, steadyUntil is holdUntil.)
        // Nothing scheduled before the value next changes: skip the timeline.
        constant = true;
        // The bound is exclusive: with holdUntil at 256 the quantum at frame 128 still skips, as
        // 128 + 128 <= 256, but the one at 256 does not. The scratch is not written here, so
        // `values` has to point at lastValue.
        values = &lastValue;
        current.store(lastValue, std::memory_order_relaxed);
        return;
    }
    int k = 0;
    constant = false;
    bool holds = true;  // the quantum's last stretch holds one value
    while (k < QUANTUM) {
        const std::int64_t f = frame0 + k;
        holds = true;
        AutomationEvent* cur = reached ? head : nullptr;
        AutomationEvent* nxt = reached ? head->next : head;
        while (nxt && nxt->frame <= f) {
            // A target starts from whatever the event before it gives at the target's own time, so
            // this must be worked out before `cur` is let go below.
            if (nxt->type == EventType::SetTarget) nxt->startValue = holdValue(nxt->time, cur);
            if (cur) {
                head = nxt;
                cur->next = nullptr;
                cur->retireNext = retired;
                retired = cur;
            }
            reached = true;
            cur = nxt;
            nxt = cur->next;
        }
        // The stretch ends where the next event falls due. With the quantum at frame 256 and an
        // event at 300, end is 44: samples 0 to 43 follow the old state and the loop resumes at
        // 44. Events due by f were consumed above, so end is greater than k and the loop advances.
        const int end = nxt ? static_cast<int>(std::min<std::int64_t>(nxt->frame - frame0, QUANTUM)) : QUANTUM;
        const bool whole = k == 0 && end == QUANTUM;
        // A k-rate parameter takes the quantum's first value alone.
        const int fillEnd = aRate ? end : k + 1;
        if (isRamp(nxt)) {
            double t0;
            float v0f;
            rampStart(cur, nxt, t0, v0f);
            const double v0 = v0f, v1 = nxt->value, t1 = nxt->time;
            const double span = t1 - t0;
            if (nxt->type == EventType::LinearRamp) {
                const double slope = span > 0 ? (v1 - v0) / span : 0.0;
                const double perFrame = slope / sampleRate;
                // The ramp's value at frame0 rather than at f, because i counts from the start of
                // the quantum. At 48000 Hz, a ramp from 0 at 0 s to 1 at 1 s has base 0.5 at frame
                // 24000 and gains 1/48000 a frame.
                const double base = v0 + slope * (static_cast<double>(frame0) / sampleRate - t0);
                for (int i = k; i < fillEnd; ++i) quantum[i] = static_cast<float>(base + perFrame * i);
            } else if (v0 == 0 || v0 * v1 < 0 || !(span > 0)) {
                // A geometric ramp cannot leave zero or cross it, so the start value is held until
                // the ramp's own time, when its end value takes over.
                std::fill(quantum + k, quantum + fillEnd, v0f);
            } else {
                // The per-second log ratio and per-frame factor depend on where
                // the ramp starts from, which may change until it is reached.
                if (nxt->cacheKey != t0 || nxt->cacheV0 != v0) {
                    nxt->cacheKey = t0;
                    nxt->cacheV0 = v0;
                    nxt->cacheRate = std::log(v1 / v0) / span;
                    nxt->cacheStep = std::exp(nxt->cacheRate / sampleRate);
                }
                const double t = static_cast<double>(f) / sampleRate;
                // Each stretch starts from a fresh exp(), so rounding in the repeated products
                // does not build up from quantum to quantum.
                fillGeometric(quantum + k, fillEnd - k, 0.0, v0 * std::exp(nxt->cacheRate * (t - t0)), nxt->cacheStep);
            }
            holds = false;
        } else if (cur && cur->type == EventType::SetTarget) {
            const double target = cur->value;
            const double t = static_cast<double>(f) / sampleRate;
            double v = target + (static_cast<double>(cur->startValue) - target) *
                                    std::exp(-(t - cur->time) / cur->timeConstant);
            // The tolerance is relative with an absolute floor: 5e-8 for a target of 0.5, and
            // 1e-10 for a target of 0, where a relative one would never be met.
            if (std::abs(v - target) <= std::max(1e-7 * std::abs(target), 1e-10)) {
                // Close enough: hold the target from here on.
                cur->startValue = cur->value;
                if (whole) {
                    constant = true;
                    quantum[0] = cur->value;
                } else {
                    std::fill(quantum + k, quantum + fillEnd, cur->value);
                }
            } else {
                if (cur->cacheKey != cur->timeConstant) {
                    cur->cacheKey = cur->timeConstant;
                    cur->cacheStep = std::exp(-1.0 / (sampleRate * cur->timeConstant));
                }
                // Only the distance to the target shrinks geometrically; the target itself is the
                // fixed base.
                fillGeometric(quantum + k, fillEnd - k, target, v - target, cur->cacheStep);
                holds = false;
            }
        } else {
            // The time passed does not matter, since a target in force was handled by the branch
            // above.
            const float h = holdValue(0, cur);
            if (whole) {
                constant = true;
                quantum[0] = h;
            } else {
                std::fill(quantum + k, quantum + fillEnd, h);
            }
        }
        if (!aRate) break;  // what follows waits for the next quantum
        k = end;
    }

    // Only a quantum held whole at one value can stand for the ones after it.
    const bool uniform = constant && holds;
    bool quietInputs = true;
    if (inputs) {
        if (constant) {
            // A constant stretch wrote only quantum[0], but inputs are added sample by sample, so
            // the value is spread over the quantum first.
            std::fill(quantum + 1, quantum + QUANTUM, quantum[0]);
            constant = false;
        }
        for (Connection* c = inputs; c; c = c->nextIn) {
            const Bus& s = *c->source->output;
            if (s.silent) continue;
            quietInputs = false;
            if (s.channels == 1) {
                for (int i = 0; i < QUANTUM; ++i) quantum[i] += s.data[0][i];
            } else {
                for (int i = 0; i < QUANTUM; ++i) quantum[i] += 0.5f * (s.data[0][i] + s.data[1][i]);
            }
        }
    }
    // For a k-rate parameter only quantum[0] was filled, and this makes the code below use that
    // sample alone. It comes after `uniform` was taken, so a k-rate ramp is not mistaken for a
    // held value.
    if (!aRate) constant = true;
    const int n = constant ? 1 : QUANTUM;
    if (minValue != std::numeric_limits<float>::lowest() || maxValue != std::numeric_limits<float>::max()) {
        for (int i = 0; i < n; ++i) quantum[i] = std::clamp(quantum[i], minValue, maxValue);
    }
    lastValue = quantum[n - 1];
    // The scratch is reused by other processors, so a constant must live in lastValue to stay
    // readable in quanta that skip compute().
    values = constant ? &lastValue : quantum;
    current.store(quantum[0], std::memory_order_relaxed);
    if (uniform && quietInputs) {
        // An upcoming ramp does not get this far, as it shapes the values before its own time;
        // what is left changes nothing until its frame.
        const AutomationEvent* upcoming = reached ? head->next : head;
        steadyUntil = upcoming ? upcoming->frame : std::numeric_limits<std::int64_t>::max();
    } else {
        steadyUntil = -1;
    }
    // Connected inputs may start to sound at any quantum, so they rule out skipping; steadyUntil
    // still tells how long the value holds while they stay silent.
    holdUntil = inputs ? -1 : steadyUntil;
}

void ParamProcessor::insert(AutomationEvent* event, Retirable*& retired) {
    // These are the parameter's own marks. Processor::paramsHoldUntil is separate and not reset
    // here or in cancel(), so whoever changes a timeline must clear it too, or computeParams()
    // goes on skipping until the old hold ends.
    holdUntil = steadyUntil = -1;
    AutomationEvent* cur = reached ? head : nullptr;
    if (cur && event->time < cur->time) {
        // Falls before the event in force: it can no longer change anything.
        event->retireNext = retired;
        retired = event;
        return;
    }
    // The search starts behind the event in force, which must stay at the head. An event with the
    // same time as others goes after them, so the one inserted last wins.
    AutomationEvent** link = cur ? &cur->next : &head;
    while (*link && (*link)->time <= event->time) link = &(*link)->next;
    event->next = *link;
    *link = event;
}

// Cuts the timeline at the first event at or after `time`, and all behind it go too: with events
// at 1, 2 and 3 s, cancel(2) leaves only the first.
void ParamProcessor::cancel(double time, Retirable*& retired) {
    holdUntil = steadyUntil = -1;
    AutomationEvent** link = &head;
    if (reached) {
        if (head->time >= time) {
            // The event in force goes: keep the value it had reached.
            intrinsic = lastValue;
            reached = false;
        } else {
            link = &head->next;
        }
    }
    while (*link && (*link)->time < time) link = &(*link)->next;
    AutomationEvent* gone = *link;
    *link = nullptr;
    retireChain(gone, retired);
}

// Events already passed to a `retired` list were unlinked from here, so none is deleted twice.
void ParamProcessor::freeEvents() {
    while (head) {
        AutomationEvent* next = head->next;
        delete head;
        head = next;
    }
}

Processor::~Processor() {
    for (int i = 0; i < paramCount; ++i) params[i].freeEvents();
}

// Node kinds without commands of their own ignore them.
void Processor::apply(const Command&, Retirable*&) {}

// dst.channels must be set beforehand, and src must hold real samples, not just the silent flag.
// Copying the first source overwrites the stale data in dst, which saves clearing it; `first` then
// turns false so that the caller's next sources add.
void mixInto(Bus& dst, const Bus& src, ChannelInterpretation interpretation, bool& first) {
    const bool speakers = interpretation == ChannelInterpretation::Speakers;
    if (dst.channels == src.channels) {
        for (int c = 0; c < dst.channels; ++c) {
            float* d = dst.data[c];
            const float* s = src.data[c];
            if (first) {
                std::memcpy(d, s, sizeof(float) * QUANTUM);
            } else {
                for (int i = 0; i < QUANTUM; ++i) d[i] += s[i];
            }
        }
    } else if (dst.channels == 2) {  // mono up to stereo
        float* l = dst.data[0];
        float* r = dst.data[1];
        const float* m = src.data[0];
        if (first) {
            std::memcpy(l, m, sizeof(float) * QUANTUM);
            if (speakers) std::memcpy(r, m, sizeof(float) * QUANTUM);
            else std::memset(r, 0, sizeof(float) * QUANTUM);
        } else {
            for (int i = 0; i < QUANTUM; ++i) l[i] += m[i];
            if (speakers) for (int i = 0; i < QUANTUM; ++i) r[i] += m[i];
        }
    } else {  // stereo down to mono
        float* d = dst.data[0];
        const float* l = src.data[0];
        const float* r = src.data[1];
        if (speakers) {
            if (first) for (int i = 0; i < QUANTUM; ++i) d[i] = 0.5f * (l[i] + r[i]);
            else for (int i = 0; i < QUANTUM; ++i) d[i] += 0.5f * (l[i] + r[i]);
        } else {
            // Without speaker rules the right channel is dropped, not folded in.
            if (first) std::memcpy(d, l, sizeof(float) * QUANTUM);
            else for (int i = 0; i < QUANTUM; ++i) d[i] += l[i];
        }
    }
    first = false;
    dst.silent = false;
}

void Processor::pullInputs(RenderScratch& scratch) {
    Bus& in = ownMix ? *ownMix : scratch.in;
    input = &in;
    soundingInputs = 0;
    if (inputCount_ == 0) return;
    int widest = 0, sounding = 0;
    const Bus* only = nullptr;
    for (Connection* c = inputs; c; c = c->nextIn) {
        const Bus& b = *c->source->output;
        // Silent sources count towards the width, so the channel count does not jump when a stereo
        // source falls quiet.
        widest = std::max(widest, b.channels);
        if (!b.silent) {
            ++sounding;
            only = &b;
        }
    }
    int n;
    switch (mode_) {
        case ChannelCountMode::Max: n = widest; break;
        case ChannelCountMode::ClampedMax: n = std::min<int>(widest, channelCount_); break;
        default: n = channelCount_; break;
    }
    // With nothing connected widest is 0, which becomes one channel here.
    n = std::clamp(n, 1, MAX_BUS_CHANNELS);
    // Sets the flag and the channel count but does not zero the samples. When no source sounds,
    // process() gets this bus and must check `silent` or call materialize() before reading.
    in.setSilent(n);
    soundingInputs = sounding;
    if (sounding == 0) return;
    if (sounding == 1 && readsInputInPlace && only->channels == n) {
        // From here `input` is another processor's output, so it must only be read.
        input = only;
        return;
    }
    bool first = true;
    for (Connection* c = inputs; c; c = c->nextIn) {
        const Bus& b = *c->source->output;
        if (!b.silent) mixInto(in, b, interpretation_, first);
    }
}

void Processor::computeParams(const RenderState& rs, Retirable*& retired) {
    // Each holds with nothing connected: its value stands as the last
    // quantum left it, which is all compute() would write.
    if (rs.frame + QUANTUM <= paramsHoldUntil) return;
    // Starts at the maximum, so a processor without parameters never needs another look. One
    // parameter with inputs reports -1 and keeps all of them being computed each quantum.
    std::int64_t hold = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < paramCount; ++i) {
        params[i].compute(rs.frame, rs.sampleRate, retired, rs.scratch->params[i]);
        hold = std::min(hold, params[i].holdUntil);
    }
    paramsHoldUntil = hold;
}

std::int64_t Processor::paramsSteadyUntil() const {
    std::int64_t until = std::numeric_limits<std::int64_t>::max();
    // Unlike holdUntil, steadyUntil can lie ahead even with inputs connected, provided they were
    // silent, so a node being modulated by silence may rest too.
    for (int i = 0; i < paramCount; ++i) until = std::min(until, params[i].steadyUntil);
    return until;
}

}  // namespace tembrel::audio
