#pragma once
#include <atomic>
#include <memory>

namespace tembrel::audio {

class AudioNode;
class ContextCore;
struct ParamProcessor;

enum class AutomationRate { ARate, KRate };

// The UI half of a parameter. It belongs to its node (reach it through the
// node's accessors) and lives exactly as long as the node. All methods are
// UI-thread only. Times are seconds on the context's clock; events take effect
// at the first sample frame whose time is at or after the event's time, and a
// ramp runs from the previous event's time and value. Errors follow the
// standard: std::invalid_argument for a negative or non-finite time or value,
// a non-positive exponential target and a non-positive time constant.
class AudioParam {
public:
    AudioParam(const AudioParam&) = delete;
    AudioParam& operator=(const AudioParam&) = delete;

    // The value most recently computed by the render (or set here since).
    float value() const;
    // Same as setValueAtTime(v, currentTime).
    void setValue(float v);
    float defaultValue() const { return defaultValue_; }
    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    AutomationRate automationRate() const { return rate_; }

    AudioParam& setValueAtTime(float value, double startTime);
    AudioParam& linearRampToValueAtTime(float value, double endTime);
    AudioParam& exponentialRampToValueAtTime(float value, double endTime);
    AudioParam& setTargetAtTime(float target, double startTime, double timeConstant);
    // Removes every event at or after cancelTime.
    AudioParam& cancelScheduledValues(double cancelTime);

    AudioNode& owner() const { return owner_; }

private:
    friend class AudioNode;
    AudioParam(AudioNode& owner, ParamProcessor& processor, float defaultValue, float minValue,
               float maxValue, AutomationRate rate);
    void insert(int type, float value, double time, double timeConstant);

    AudioNode& owner_;
    ParamProcessor& processor_;  // owned by the node's processor
    float defaultValue_;
    float minValue_;
    float maxValue_;
    AutomationRate rate_;
};

}  // namespace tembrel::audio
