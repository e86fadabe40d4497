#pragma once
#include <atomic>
#include <cstdint>
#include <limits>

#include "audio/engine/audio_node.h"

// The audio-thread half of the graph. Everything here is made on the UI
// thread, handed over through the command queue, touched only by the render
// thread while it is in the graph, and handed back for freeing through the
// event queue (Retirable).
namespace tembrel::audio {

inline constexpr int QUANTUM = 128;
inline constexpr int MAX_BUS_CHANNELS = 2;

// Anything the render thread lets go of; freed on the UI thread.
struct Retirable {
    virtual ~Retirable() = default;
    Retirable* retireNext = nullptr;  // render-side overflow list
};

struct Bus {
    int channels = 1;
    bool silent = true;
    alignas(32) float data[MAX_BUS_CHANNELS][QUANTUM];
    void setSilent(int channelCount) {
        channels = channelCount;
        silent = true;
    }
    // Zeroes the data of a silent bus for readers that need samples.
    void materialize();
};

class Processor;
struct ParamProcessor;

struct Connection : Retirable {
    Processor* source = nullptr;
    Processor* target = nullptr;
    int param = -1;  // -1: the target's node input, else its parameter index
    Connection* prevIn = nullptr;
    Connection* nextIn = nullptr;
    Connection* prevOut = nullptr;
    Connection* nextOut = nullptr;
};

enum class EventType : std::uint8_t { SetValue, LinearRamp, ExponentialRamp, SetTarget };

struct AutomationEvent : Retirable {
    EventType type = EventType::SetValue;
    float value = 0;
    double time = 0;
    std::int64_t frame = 0;  // first frame at or after `time`
    double timeConstant = 0;
    double insertTime = 0;  // context time when made (a ramp after a target starts no earlier)
    float startValue = 0;   // resolved by the render once the event is reached
    AutomationEvent* next = nullptr;
    // Render-side cache of a ramp's or target's per-frame factor, valid while
    // cacheKey matches what it was derived from.
    double cacheKey = -1;
    double cacheV0 = 0;
    double cacheRate = 0;   // log of the ramp's ratio per second, or -1/timeConstant
    double cacheStep = 1;   // factor from one frame to the next
};

// A parameter's timeline and its per-quantum values (render thread), plus the
// published current value (any thread). What every quantum reads comes
// first, in one cache line.
struct ParamProcessor {
    // The value holds at lastValue up to this frame (exclusive) unless an
    // event is inserted or cancelled; lets compute() skip the timeline.
    std::int64_t holdUntil = -1;
    // Up to this frame (exclusive), while its inputs stay silent, compute()
    // would leave everything as the last one did: the timeline holds and
    // nothing sounded into it. -1 when it would not.
    std::int64_t steadyUntil = -1;
    Connection* inputs = nullptr;
    AutomationEvent* head = nullptr;  // sorted by time; head is `cur` once reached
    float lastValue = 0;              // last sample computed
    float intrinsic = 0;              // value before any event (and after a cancel of `cur`)
    // Output of compute(): values[0] alone is valid when constant.
    bool constant = true;
    bool reached = false;  // head's time has come
    bool aRate = true;
    float minValue = std::numeric_limits<float>::lowest();
    float maxValue = std::numeric_limits<float>::max();
    std::atomic<float> current{0};
    float defaultValue = 0;
    alignas(32) float values[QUANTUM];

    void init(float def, float lo, float hi, bool arate) {
        defaultValue = def;
        minValue = lo;
        maxValue = hi;
        aRate = arate;
        intrinsic = def;
        current.store(def, std::memory_order_relaxed);
        values[0] = def;
    }

    // Render thread. Events the timeline has passed go onto `retired`.
    void compute(std::int64_t frame0, double sampleRate, Retirable*& retired);
    void insert(AutomationEvent* event, Retirable*& retired);
    void cancel(double time, Retirable*& retired);
    // Frees the events still held; UI thread, once the render let go.
    void freeEvents();

private:
    float holdValue(double t, const AutomationEvent* cur) const;
    void rampStart(const AutomationEvent* cur, const AutomationEvent* ramp, double& t0, float& v0) const;
};

struct RenderState {
    std::int64_t frame = 0;  // first frame of the quantum
    double sampleRate = 44100;
};

constexpr int MAX_PARAMS = 5;

class Processor : public Retirable {
public:
    Processor(int channelCount, ChannelCountMode mode, ChannelInterpretation interpretation,
              int inputs = 1)
        : channelCount_(channelCount), mode_(mode), interpretation_(interpretation), inputCount_(inputs) {}

    // Render thread: one quantum from `in` and the params into `out`.
    virtual void process(const RenderState& rs) = 0;
    virtual bool isSource() const { return false; }
    // Render thread: true once a source has finished and owes its `ended`.
    virtual bool justEnded() { return false; }
    // Render thread, after a silent quantum with silent inputs: up to which
    // frame (exclusive) running it again on silence would leave its output
    // and every state as they are, so that it may rest; -1 when it must run.
    // Stateless nodes rest while their parameters are steady.
    virtual std::int64_t idleUntil() const { return paramsSteadyUntil(); }

    int paramCount = 0;
    // Every parameter holds its value up to this frame (exclusive): no
    // need to look at them.
    std::int64_t paramsHoldUntil = -1;
    ParamProcessor params[MAX_PARAMS];
    Bus in;
    Bus out;
    // What process() reads: `in`, or for a node that only reads its input, the output of its
    // one sounding source when that needs no mixing (saves a copy a quantum).
    const Bus* input = &in;
    // What readers take: `out`, or what it passed through unchanged.
    const Bus* output = &out;
    bool readsInputInPlace = false;
    // Render thread: of the last quantum it ran.
    int soundingInputs = 0;
    bool wasSilent = true;
    int wasChannels = 1;

    // Graph links (render thread).
    Connection* inputs = nullptr;
    Connection* outputs = nullptr;
    std::size_t rank = 0;  // its place in the render order
    std::uint32_t mark = 0;
    bool inGraph = false;
    Processor* pendingEndedNext = nullptr;
    bool pendingEnded = false;
    std::int64_t endedFrame = 0;

    int channelCount_;
    ChannelCountMode mode_;
    ChannelInterpretation interpretation_;
    int inputCount_;

    virtual ~Processor() override;
    // Sums the input connections into `in` by the standard's mixing rules.
    void pullInputs();
    void computeParams(const RenderState& rs, Retirable*& retired);
    std::int64_t paramsSteadyUntil() const;
    // Render thread: node-specific commands (start, stop, buffers, types).
    virtual void apply(const struct Command& command, Retirable*& retired);
};

enum class CommandType : std::uint8_t {
    AddNode,
    RemoveNode,
    Connect,
    DisconnectAll,
    InsertEvent,
    CancelEvents,
    AdoptOrder,
    Node,  // passed to Processor::apply
};

struct Command {
    CommandType type = CommandType::Node;
    int code = 0;  // node-specific meaning for CommandType::Node
    Processor* processor = nullptr;
    void* pointer = nullptr;
    double a = 0;
    double b = 0;
    double c = 0;
    double d = 0;
    // Offline: the render applies this (and what follows it) no earlier than
    // this frame. 0 is as soon as it arrives.
    std::int64_t notBefore = 0;
};

struct RenderEvent {
    enum class Kind : std::uint8_t { Ended, Retire } kind = Kind::Retire;
    void* pointer = nullptr;
    std::int64_t frame = 0;  // Ended: the first frame of the quantum it ended in
};

// Adds src into dst (whose channel count is set) by the mixing rules; the
// first contribution copies.
void mixInto(Bus& dst, const Bus& src, ChannelInterpretation interpretation, bool& first);

// Smallest frame whose time frame / rate is at or after t.
std::int64_t frameAtOrAfter(double t, double sampleRate);

}  // namespace tembrel::audio
