// The PulseAudio output path: a pa_stream on the connection's threaded
// mainloop, whose thread is the path's (zem-feeder). Everything below runs
// on that thread, in libpulse's callbacks, but for the construction, Start,
// Release, the destruction and Wake.
//
// Blocks are handed to the server as it asks for them (its write callback,
// once what it holds falls below its target), never beyond: a stream moved
// to another sink drops what it was given beyond its request. A host that
// keeps a buffer of audio ahead wakes the thread once a request, and one
// that keeps far ahead has the server ask for more only every other block
// (pulse_buffer.h, set while playing). A write wakes it at once (an eventfd
// the loop watches) only while the stream starts or the server holds less
// than kWakeBelow, and the thread looks again by the time the server could
// hold that little, since the server's next request may come only after it
// has run dry.
// A block is finished once the server's timing (the read index, less what
// the sink still holds, as of its answer) says its last frame has played. Each request for more tells
// the read index as well (what was written, less the target and what the
// server still asks for), so while the server asks, its questions carry
// the timing; the thread asks for it only when the oldest block in flight
// should have played and nothing has been heard for kLookEvery (or a
// request's worth longer, while requests come that far apart), and
// reports blocks at most every kReportEvery but for the newest, so a host
// writing 10 ms blocks wakes the thread about once a request. A stream
// with nothing in flight asks nothing. The server starts the stream at its first frame (prebuf of a
// frame), so a short sound plays out by itself, and after an underrun the
// frames not played are still in its buffer: an underrun costs silence.
// Once everything has played the stream is corked, so an idle device costs
// no wake-ups; at the exit it is drained (pa_stream_drain). The rest of
// the contract is output_path.h's.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"
#include "wave/pulse/pulse_buffer.h"
#include "wave/pulse/pulse_connection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zem_platform {

class PulseStreamPath final : public OutputPath, private FeederWaker {
public:
    // A write wakes the loop at once while the server holds less than
    // this (the near buffer's target), or the stream starts; the loop looks
    // again by the time it would, whatever buffer it has (pulse_buffer.h).
    static constexpr std::chrono::milliseconds kWakeBelow = kNearBuffer.target;
    // Shortest time between two questions for the timing while audio plays:
    // a block is reported about that long after it played, at most. With
    // kReportEvery it keeps a done report within one period of the ALSA
    // path's (25 ms) of its last frame at the 99th percentile; gathering
    // reports further apart would not.
    static constexpr std::chrono::milliseconds kLookEvery{20};
    // Shortest time between two reports of blocks played but for the
    // newest: a block is reported at most that much later.
    static constexpr std::chrono::milliseconds kReportEvery{15};
    // Longest time between two looks while blocks are in flight, so a
    // stream whose timing stops moving is asked again.
    static constexpr std::chrono::milliseconds kLongestLook{100};
    // How long a stream that has played everything waits for more blocks
    // before it is corked.
    static constexpr std::chrono::milliseconds kLingerBeforeCork{20};

    // Owns the connection, the stream (connected, ready, corked) and
    // wakeFd (an eventfd) from here on.
    PulseStreamPath(std::unique_ptr<PulseConnection> connection, pa_stream* stream, const PcmFormat& format,
                    int wakeFd);
    ~PulseStreamPath() override;
    PulseStreamPath(const PulseStreamPath&) = delete;
    PulseStreamPath& operator=(const PulseStreamPath&) = delete;

    void Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) override;
    void Release(bool ended) override;

private:
    using Clock = std::chrono::steady_clock;

    // Host or closer: the loop's thread has something to look at.
    void Wake() override;

    // libpulse's callbacks, each with the path as userdata.
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* path);
    static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* path);
    static void OnRequest(pa_stream*, std::size_t, void* path);
    static void OnStreamState(pa_stream*, void* path);
    static void OnContextState(pa_context*, void* path);
    static void OnTiming(pa_stream*, int success, void* path);
    static void OnDrained(pa_stream*, int success, void* path);
    static void OnResized(pa_stream*, int success, void* path);

    // Takes what was written, hands it over, finishes what has played and
    // decides what comes next; the one step every callback ends with.
    // A callback that ends its path returns right after.
    void Look();
    void Step(Clock::time_point now);
    // Hands the bytes not yet handed over to the server, as far as its
    // buffer goes. False when the stream failed.
    bool HandOver();
    void Schedule(Clock::time_point now);
    // When the oldest block in flight has played, by the last timing; the
    // clock's epoch when that is not known.
    Clock::time_point OldestPlayedAt() const;
    // What the server still holds to play, by the last timing.
    Clock::duration ServerHolds(Clock::time_point now) const;
    // How far ahead of the sink the host is: what the server holds and
    // what the queue gave that it has not taken yet.
    Clock::duration HostLead(Clock::time_point now) const;
    // Asks the server for the buffer that the host's lead calls for.
    void FollowHostLead(Clock::time_point now);
    void AskForTiming(Clock::time_point now);
    void Drain(Clock::time_point now);
    void Cork(bool cork);
    // The server asks for writable bytes: what that says of the timing.
    void Requested(std::size_t writable, Clock::time_point now);
    // The server had read that many frames, of which its sink held that
    // many still; it plays, or has run dry.
    void Read(std::uint64_t read, bool plays, std::uint64_t held, Clock::time_point now);
    // A frame count the server's timing or drain says has played.
    void Played(std::uint64_t played, Clock::time_point now);
    void ArmTimer(Clock::time_point now);
    // The stream is over: the server lets it go...
    void End();
    // ...and, last on the loop's thread, the queue is told and keepAlive
    // given up.
    void Finish();
    // No callback reaches the path any more. With the loop stopped, or on
    // its thread.
    void DetachFromLoop();
    // Stops the loop and gives the stream and the connection up; once.
    // Never on the loop's thread.
    void Teardown();
    // The destruction on the loop's thread: another thread stops the loop.
    void LeaveToAnotherThread();

    const PcmFormat format_;
    const std::size_t frameBytes_;
    const unsigned rate_;
    std::unique_ptr<PulseConnection> connection_;  // the owner's
    pa_stream* stream_;
    const int wakeFd_;       // an eventfd: Wake writes, OnWake reads; closed by the destructor
    bool started_ = false;   // the owner's
    bool tornDown_ = false;  // the owner's

    // Set by Start, then the loop thread's.
    BlockQueue* queue_ = nullptr;
    BlockStream* blocks_ = nullptr;
    std::shared_ptr<void> keepAlive_;
    pa_io_event* wakeEvent_ = nullptr;
    pa_time_event* timer_ = nullptr;

    // The loop thread's.
    unsigned char carry_[PA_CHANNELS_MAX * 4] = {};  // bytes of a frame not yet whole
    std::size_t carryBytes_ = 0;
    std::uint64_t bytesTaken_ = 0;  // from the queue, since the open
    std::uint64_t played_ = 0;      // frames played, by the timing or the drain
    std::uint64_t read_ = 0;        // frames the server had read, by the timing
    std::uint64_t heldBound_ = 0;   // frames the sink may hold, by the last timing
    bool heldKnown_ = false;        // a timing has come
    bool plays_ = false;            // the last timing said the stream plays
    Clock::time_point newsAt_{};    // when the last timing came, asked for or in a question
    // Run dry: when everything read has played, whatever the sink says.
    std::optional<Clock::time_point> dryPlayedBy_;
    Clock::time_point askedAt_{};     // when the timing was last asked for
    Clock::time_point reportedAt_{};  // when blocks were last finished
    pa_operation* timing_ = nullptr;  // the question for the timing, while unanswered
    pa_operation* drain_ = nullptr;   // the drain, while under way
    std::uint64_t drainedUpTo_ = 0;   // frames written before the drain began
    bool drained_ = false;            // the last drain has played everything written then
    bool corked_ = true;              // opened corked
    std::uint64_t playedAtUncork_ = 0;
    pa_operation* resize_ = nullptr;  // the new buffer, until the server has it
    PulseBufferChoice bufferChoice_;
    // The buffer the server was last asked for; null when that failed.
    const PulseBufferSize* buffer_ = &kNearBuffer;
    Clock::time_point emptySince_{};  // nothing in flight since; while not corked
    bool failed_ = false;
    bool exiting_ = false;
    bool ended_ = false;
    bool wakeOnPush_ = true;                                // what the queue is to be told
    Clock::time_point lookAt_{};                            // the next look; max() for none
    Clock::time_point armedAt_ = Clock::time_point::max();  // the timer's
    FeederProgress progress_;
};

}  // namespace zem_platform
