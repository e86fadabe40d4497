/*
 * Turns the scheduling calls on a parameter into automation events for the render. Each call
 * checks its arguments, and insert() then builds the event and sends it as a command naming the
 * processor and the parameter's index. Only the atomic current value is shared directly; value()
 * reads it and setValue() also writes it.
 */
#include "audio/engine/audio_param.h"

#include <cmath>
#include <stdexcept>

#include "audio/engine/audio_node.h"
#include "audio/engine/render/context_core.h"

namespace tembrel::audio {

namespace {
void requireTime(double t, const char* what) {
    // The isfinite test also catches NaN, which would slip past the comparison with zero.
    if (!std::isfinite(t) || t < 0) throw std::invalid_argument(std::string(what) + ": time must be finite and not negative");
}
void requireFinite(float v, const char* what) {
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + ": value must be finite");
}
}  // namespace

AudioParam::AudioParam(AudioNode& owner, ParamProcessor& processor, float defaultValue, float minValue,
                       float maxValue, AutomationRate rate)
    : owner_(owner), processor_(processor), defaultValue_(defaultValue), minValue_(minValue),
      maxValue_(maxValue), rate_(rate) {
    // Writes to the processor directly, without a command, so it has to run before the node is
    // attached.
    processor_.init(defaultValue, minValue, maxValue, rate == AutomationRate::ARate);
}

float AudioParam::value() const { return processor_.current.load(std::memory_order_relaxed); }

void AudioParam::setValue(float v) {
    requireFinite(v, "AudioParam.value");
    // Stored at once so that value() returns the new setting before the render has handled the
    // event. With a range of 0 to 1, setValue(1.5) reads back as 1, while the event carries 1.5.
    // Relaxed order is enough, as no other data depends on this value.
    processor_.current.store(std::clamp(v, minValue_, maxValue_), std::memory_order_relaxed);
    insert(static_cast<int>(EventType::SetValue), v, owner_.currentTime(), 0);
}

AudioParam& AudioParam::setValueAtTime(float value, double startTime) {
    requireFinite(value, "setValueAtTime");
    requireTime(startTime, "setValueAtTime");
    insert(static_cast<int>(EventType::SetValue), value, startTime, 0);
    return *this;
}

AudioParam& AudioParam::linearRampToValueAtTime(float value, double endTime) {
    requireFinite(value, "linearRampToValueAtTime");
    requireTime(endTime, "linearRampToValueAtTime");
    insert(static_cast<int>(EventType::LinearRamp), value, endTime, 0);
    return *this;
}

AudioParam& AudioParam::exponentialRampToValueAtTime(float value, double endTime) {
    requireFinite(value, "exponentialRampToValueAtTime");
    requireTime(endTime, "exponentialRampToValueAtTime");
    // An exponential curve multiplies by a ratio at each step and can never arrive at zero.
    if (value == 0) throw std::invalid_argument("exponentialRampToValueAtTime: value must not be zero");
    insert(static_cast<int>(EventType::ExponentialRamp), value, endTime, 0);
    return *this;
}

AudioParam& AudioParam::setTargetAtTime(float target, double startTime, double timeConstant) {
    requireFinite(target, "setTargetAtTime");
    requireTime(startTime, "setTargetAtTime");
    // Zero is let through here because it is handled below as a plain jump.
    if (!std::isfinite(timeConstant) || timeConstant < 0) {
        throw std::invalid_argument("setTargetAtTime: time constant must be finite and not negative");
    }
    // A zero time constant jumps to the target, as the standard has it.
    if (timeConstant == 0) insert(static_cast<int>(EventType::SetValue), target, startTime, 0);
    else insert(static_cast<int>(EventType::SetTarget), target, startTime, timeConstant);
    return *this;
}

AudioParam& AudioParam::cancelScheduledValues(double cancelTime) {
    requireTime(cancelTime, "cancelScheduledValues");
    ContextCore& core = owner_.core();
    core.assertUiThread();
    Command c;
    c.type = CommandType::CancelEvents;
    c.processor = owner_.processor();
    // The index of the parameter in its processor's array, carried in a double field of the
    // command.
    c.a = static_cast<double>(&processor_ - owner_.processor()->params);
    c.b = cancelTime;
    core.send(c);
    return *this;
}

// Expects arguments already checked by the caller. The type is an int so that the public header
// need not declare EventType.
void AudioParam::insert(int type, float value, double time, double timeConstant) {
    ContextCore& core = owner_.core();
    core.assertUiThread();
    // Handed over by raw pointer; this side keeps no reference to the event once it is sent.
    auto* e = new (core.arena()) AutomationEvent;
    e->type = static_cast<EventType>(type);
    e->value = value;
    e->time = time;
    // Rounds up to a whole frame: 0.00101 s at 48000 Hz is 48.48, so the event takes effect at
    // frame 49. The exact time is kept beside it.
    e->frame = frameAtOrAfter(time, core.sampleRate);
    e->timeConstant = timeConstant;
    e->insertTime = core.currentTime();
    Command c;
    c.type = CommandType::InsertEvent;
    c.processor = owner_.processor();
    c.pointer = e;
    c.a = static_cast<double>(&processor_ - owner_.processor()->params);
    core.send(c);
}

}  // namespace tembrel::audio
