// A PulseAudio server made up for the PulseAudio path's tests, behind the
// path's table of libpulse calls for the life of the object. The threaded
// mainloop is libpulse's own; the context, the stream and the operations
// are the fake's, and everything the server says reaches the path on the
// loop's thread, as libpulse's callbacks do: a tick every Settings::tick
// answers what was asked since (a connection, a stream's setup, a timing,
// a drain) and asks for more audio as a server does (what its buffer lacks
// of its target, once that is at least minreq).
//
// The server reads the stream's buffer at the stream's rate, without a
// pause, from its first frame written (prebuf of a frame) while the stream
// is not corked; a frame read plays Settings::latency frames later, which
// is what its timing says the sink holds. Run dry, it stops reading until
// the next write: the frames missing are silence, never skipped.
//
// A test makes the server fail at any step of the open, stall (it reads
// nothing and answers nothing: SIGSTOP), die, or fail the stream (its sink
// unloaded, the stream killed), and reads what it took and when each
// frame played.
#pragma once

#include "shims/replaced_pulse_calls.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zem_test {

class FakePulseAudio {
public:
    using Clock = std::chrono::steady_clock;

    // The step of the open that fails.
    enum class OpenFault {
        None,
        Loop,                // no threaded mainloop
        Context,             // no context
        NoServer,            // nobody listens
        Answer,              // the server never answers the connection
        ServerGoneAtAnswer,  // the connection fails
        Stream,              // no stream
        NoSink,              // the connection of the stream is refused: no sink
        StreamNeverReady,    // the server never answers the stream's setup
        StreamFormat,        // the server refuses the stream's format
    };

    struct Settings {
        std::uint64_t latency = 1200;       // frames a read frame takes to play (25 ms at 48 kHz)
        std::chrono::milliseconds tick{5};  // how often the server looks
        bool endsDrains = true;             // false: a drain never ends
    };

    FakePulseAudio();
    explicit FakePulseAudio(Settings settings);
    // Puts libpulse's calls back; no device may be open.
    ~FakePulseAudio();
    FakePulseAudio(const FakePulseAudio&) = delete;
    FakePulseAudio& operator=(const FakePulseAudio&) = delete;

    void FailOpen(OpenFault fault);
    // The server reads nothing and answers nothing until it goes on.
    void Stall(bool stalled);
    // The server dies: its connections fail, and no later one is taken
    // until Revive.
    void Kill();
    void Revive();
    // The stream fails (its sink unloaded, or the stream killed).
    void FailStream();

    // The bytes of every write the server took, in order.
    std::string Taken() const;
    // Frames of the stream played by t.
    std::uint64_t FramesPlayedBy(Clock::time_point t) const;
    // Whether the last drain ended after the stream's last write; drains
    // asked for since the fake was made.
    bool DrainedAfterLastWrite() const;
    int Drains() const;
    bool StreamCorked() const;
    // Streams and connections (contexts) made and not yet freed.
    int LiveStreams() const;
    int LiveConnections() const;

    // What the server knows, shared by its calls.
    struct State;

private:
    ReplacedPulseCalls calls_;
};

}  // namespace zem_test
