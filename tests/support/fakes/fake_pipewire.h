// A PipeWire server made up for the PipeWire path's tests, behind the path's
// table of libpipewire calls for the life of the object. The loops are
// libpipewire's own; the context, the core and the stream are the fake's.
// Its data thread runs a graph cycle of Settings::quantum frames at the
// stream's rate, in real time, as PipeWire does for a stream whose process
// callback runs there: at each cycle it takes the next buffer queued, or
// asks the stream's process callback for one when none is queued (and
// takes it in the same cycle), and reports the cycle's time from its start
// on, as PipeWire does, so that the callback reads its own cycle's. The
// server's messages (the answer to a sync, errors, the stream's states, a
// drain's end) reach the path on the connection's loop, as PipeWire's do.
//
// A test makes the server fail at any step of the open, stall (it takes
// nothing and says nothing, then goes on or catches up), die, destroy the
// stream's node or fail the stream, and reads what it took and when each
// frame played.
#pragma once

#include "shims/replaced_pipewire_calls.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zem_test {

class FakePipeWire {
public:
    using Clock = std::chrono::steady_clock;

    // The step of the open that fails.
    enum class OpenFault { None, Loop, Context, Core, Answer, ServerGoneAtAnswer, Stream, Connect, ConnectFormat };

    struct Settings {
        unsigned quantum = 512;  // frames a cycle
        std::int64_t delay = 0;  // frames from a cycle to the device, as the server reports it
        bool endsDrains = true;  // false: a drain never ends
        // After a stall, the graph runs the cycles it missed back to back,
        // each reported at the time it was due, as one driven by a timer
        // does, and what they take is lost, as no sink plays cycles that
        // fast; so is what the first cycle on time takes, which a sink
        // still busy with them drops.
        bool catchesUp = false;
    };

    FakePipeWire();
    explicit FakePipeWire(Settings settings);
    // Puts libpipewire's calls back; no device may be open.
    ~FakePipeWire();
    FakePipeWire(const FakePipeWire&) = delete;
    FakePipeWire& operator=(const FakePipeWire&) = delete;

    void FailOpen(OpenFault fault);
    // The server takes nothing and reports nothing until it goes on.
    void Stall(bool stalled);
    // The server dies: its connection breaks, and no later one is taken
    // until Revive.
    void Kill();
    void Revive();
    // The server destroys the stream's node.
    void DestroyNode();
    // The stream goes into its error state.
    void FailStream();

    // The graph cycles (frames) the streams asked for once connected
    // (node.latency), in order; a stream's cycle changes to the one it asks.
    std::vector<unsigned> QuantaAsked() const;
    // The bytes of every buffer the server took, in order.
    std::string Taken() const;
    // Frames of every buffer taken (silence too) played by t.
    std::uint64_t FramesPlayedBy(Clock::time_point t) const;
    // Whether the stream was drained, by the stream's own drain, after the
    // last buffer it took; counts since the fake was made.
    bool DrainedAfterLastBuffer() const;
    int Drains() const;
    // The stream's process callbacks so far.
    int ProcessCalls() const;
    bool StreamActive() const;
    // Streams and connections made and not yet given up.
    int LiveStreams() const;
    int LiveConnections() const;
    // The flags the last stream was connected with.
    std::uint32_t StreamFlags() const;

    // What the server knows, shared by its calls.
    struct State;

private:
    ReplacedPipeWireCalls calls_;
};

}  // namespace zem_test
