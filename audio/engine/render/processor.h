#pragma once
#include <atomic>
#include <cstdint>
#include <limits>

#include "audio/engine/audio_node.h"
#include "audio/engine/render/arena.h"

// The audio-thread half of the graph. Everything here is made on the UI
// thread, handed over through the command queue, touched only by the render
// thread while it is in the graph, and handed back for freeing through the
// event queue (Retirable).
namespace tembrel::audio {

inline constexpr int QUANTUM = 128;
inline constexpr int MAX_BUS_CHANNELS = 2;
inline constexpr int MAX_PARAMS = 5;

// Anything the render thread lets go of; freed on the UI thread.
struct Retirable {
    virtual ~Retirable() = default;
    Retirable* retireNext = nullptr;  // render-side overflow list
};

// One quantum of one or two channels. The samples live elsewhere (the
// processor's own, a render scratch), so what readers look at first is a
// few bytes.
struct Bus {
    int channels = 1;
    bool silent = true;
    float* data[MAX_BUS_CHANNELS] = {};
    void setSilent(int channelCount) {
        channels = channelCount;
        silent = true;
    }
    // Zeroes the data of a silent bus for readers that need samples.
    void materialize();
};

// Samples for a bus of up to N channels.
template <int N>
struct BusSamples {
    alignas(32) float data[N][QUANTUM];
    void bind(Bus& bus) {
        for (int c = 0; c < MAX_BUS_CHANNELS; ++c) bus.data[c] = c < N ? data[c] : nullptr;
    }
};

// What one thread renders with: the mix of a processor's inputs and its
// parameters' values, used only while that processor runs.
struct RenderScratch {
    RenderScratch() { inSamples.bind(in); }
    RenderScratch(const RenderScratch&) = delete;
    RenderScratch& operator=(const RenderScratch&) = delete;
    Bus in;
    BusSamples<MAX_BUS_CHANNELS> inSamples;
    alignas(32) float params[MAX_PARAMS][QUANTUM];
};

class Processor;
struct ParamProcessor;

struct Connection : Retirable, InArena {
    Processor* source = nullptr;
    Processor* target = nullptr;
    int param = -1;  // -1: the target's node input, else its parameter index
    Connection* prevIn = nullptr;
    Connection* nextIn = nullptr;
    Connection* prevOut = nullptr;
    Connection* nextOut = nullptr;
};

enum class EventType : std::uint8_t { SetValue, LinearRamp, ExponentialRamp, SetTarget };

struct AutomationEvent : Retirable, InArena {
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
    ParamProcessor() = default;
    ParamProcessor(const ParamProcessor&) = delete;
    ParamProcessor& operator=(const ParamProcessor&) = delete;

    // The value holds at lastValue up to this frame (exclusive) unless an
    // event is inserted or cancelled; lets compute() skip the timeline.
    std::int64_t holdUntil = -1;
    // Up to this frame (exclusive), while its inputs stay silent, compute()
    // would leave everything as the last one did: the timeline holds and
    // nothing sounded into it. -1 when it would not.
    std::int64_t steadyUntil = -1;
    Connection* inputs = nullptr;
    AutomationEvent* head = nullptr;  // sorted by time; head is `cur` once reached
    // Output of compute(): values[0] alone is valid when constant, and then
    // points at lastValue; else the quantum's values in the render scratch.
    const float* values = &lastValue;
    float lastValue = 0;  // last sample computed
    float intrinsic = 0;  // value before any event (and after a cancel of `cur`)
    bool constant = true;
    bool reached = false;  // head's time has come
    bool aRate = true;
    float minValue = std::numeric_limits<float>::lowest();
    float maxValue = std::numeric_limits<float>::max();
    std::atomic<float> current{0};

    void init(float def, float lo, float hi, bool arate) {
        minValue = lo;
        maxValue = hi;
        aRate = arate;
        intrinsic = def;
        current.store(def, std::memory_order_relaxed);
        lastValue = def;
    }

    // Render thread. Events the timeline has passed go onto `retired`; a
    // quantum of values that are not one goes into `scratch`.
    void compute(std::int64_t frame0, double sampleRate, Retirable*& retired, float* scratch);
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
    RenderScratch* scratch = nullptr;  // the rendering thread's
};


// The fields every quantum reads come first; a node kind's own parameters,
// state and output samples follow (its samples last), all in one block.
class Processor : public Retirable, public InArena {
public:
    Processor(int channelCount, ChannelCountMode mode, ChannelInterpretation interpretation, int inputs = 1)
        : inputCount_(static_cast<std::uint8_t>(inputs)), channelCount_(static_cast<std::uint8_t>(channelCount)),
          mode_(mode), interpretation_(interpretation) {}

    // Render thread: one quantum from `*input` and the params into `out`.
    virtual void process(const RenderState& rs) = 0;
    virtual bool isSource() const { return false; }
    // Render thread: true once a source has finished and owes its `ended`.
    virtual bool justEnded() { return false; }
    // Render thread, after a silent quantum with silent inputs: up to which
    // frame (exclusive) running it again on silence would leave its output
    // and every state as they are, so that it may rest; -1 when it must run.
    // Stateless nodes rest while their parameters are steady.
    virtual std::int64_t idleUntil() const { return paramsSteadyUntil(); }

    Bus out;
    // What readers take: `out`, or what it passed through unchanged.
    const Bus* output = &out;
    // What process() reads: the render scratch's mix of the inputs, or for
    // a node that only reads its input, the output of its one sounding
    // source when that needs no mixing (saves a copy a quantum).
    const Bus* input = nullptr;
    Connection* inputs = nullptr;
    Connection* outputs = nullptr;
    ParamProcessor* params = nullptr;  // the node kind's own
    // Every parameter holds its value up to this frame (exclusive): no
    // need to look at them.
    std::int64_t paramsHoldUntil = -1;
    std::size_t rank = 0;  // its place in the render order
    // Render thread: of the last quantum it ran.
    int soundingInputs = 0;
    int wasChannels = 1;
    bool wasSilent = true;
    bool readsInputInPlace = false;
    bool pendingEnded = false;
    std::uint8_t part = 0;     // of the render (see ContextCore)
    std::uint8_t ownPart = 0;  // the part it heads, if it renders separately
    std::uint8_t paramCount = 0;
    std::uint8_t inputCount_;
    std::uint8_t channelCount_;
    ChannelCountMode mode_;
    ChannelInterpretation interpretation_;

    // Rarely touched.
    Bus* ownMix = nullptr;  // where the inputs mix instead of the scratch
    Processor* pendingEndedNext = nullptr;
    std::int64_t endedFrame = 0;
    std::uint32_t mark = 0;
    bool inGraph = false;

    virtual ~Processor() override;
    // Sums the input connections by the standard's mixing rules into the
    // scratch (or ownMix) and points `input` at what process() reads.
    void pullInputs(RenderScratch& scratch);
    void computeParams(const RenderState& rs, Retirable*& retired);
    std::int64_t paramsSteadyUntil() const;
    // Render thread: node-specific commands (start, stop, buffers, types).
    virtual void apply(const struct Command& command, Retirable*& retired);

protected:
    template <int N>
    void own(ParamProcessor (&ps)[N]) {
        params = ps;
        paramCount = N;
    }
};

enum class CommandType : std::uint8_t {
    AddNode,
    RemoveNode,
    Connect,
    DisconnectAll,
    InsertEvent,
    CancelEvents,
    AdoptOrder,
    RenderSeparately,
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
