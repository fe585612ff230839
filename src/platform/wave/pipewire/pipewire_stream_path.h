// The PipeWire output path: a pw_stream on a connection of its own. The path
// keeps output_path.h's contract.
//
// Two threads, each with its own loop. PipeWire's data thread (zem-pw-data,
// which the connection's context starts) runs the graph cycles, and the
// stream's process callback is run there (PW_STREAM_FLAG_RT_PROCESS): it is
// the path's thread, the one that takes the blocks, fills the stream's
// buffers straight from them, reports what played and decides when to play
// out. A process callback on the other thread would cost that thread a
// wake-up at every callback, and the callbacks come at the graph's rate.
// The data thread runs at real-time priority where the system grants it
// (pipewire_connection.h), so a host's busy core does not starve the
// cycles, and so it never waits on a thread of ordinary priority: it tries
// the block queue's lock to take the blocks written and to tell its
// progress, and tries again at the next cycle (or, when none is coming, a
// moment later) when a host's write holds it; the blocks it finishes go
// through a FinishedBlocks to zem-feeder, which flags them and posts their
// notifications; it meets zem-feeder only on atomic flags. (A host's exit
// is told of the progress with a notify.)
// The path's zem-feeder iterates the connection's loop: the server's
// messages, the stream's events (a drain's end, a lost stream), which it
// passes on to the data thread, the calls that belong to it (making the
// stream active or inactive, flushing it), which the data thread asks for,
// and the notifications of the blocks finished; at the end it gives the
// stream and the connection up and calls FeederEnded. The two meet on the
// mailbox's flags, and wake each other through an eventfd each.
//
// The stream asks for a graph cycle of kQuantum (512 frames at 48 kHz,
// 10.7 ms): the data thread wakes at every cycle, so a shorter one costs
// CPU at every cycle, and a host 20 ms ahead still has a whole cycle waiting
// at each (a longer one would not). A host that keeps far ahead gets
// kLongQuantum (21.3 ms), which halves the wake-ups, and the short cycle
// again as soon as it comes near while it goes on writing. Each callback
// fills one buffer, the cycle's own, played in the cycle it is taken:
// buffers queued ahead are dropped or played twice by a graph that catches
// up after a stall. A graph driven by a timer catches up by running the
// cycles a stall kept it from back to back, each reporting the time it was
// due, and a sink that cannot play cycles that fast loses what they take: a
// cycle that began a whole cycle or more before its callback gets nothing,
// nor does the first one on time after it, so what the host wrote meanwhile
// plays once the graph is back on time, later, never lost. A
// buffer dequeued is always queued again, or the stream, one buffer short
// for good, calls no more callbacks once it has none. A buffer holds
// exactly a cycle's frames (PipeWire plays a shorter one as a cycle with
// silence after it, and drops a last short one): when the host falls
// behind, what there is plays padded with silence, so an underrun costs
// silence, never audio. When nothing at all is left, the stream plays out: a
// cycle of silence (which lets a resampler's last frames through) and a
// drain (pw_stream_flush(..., true)); once drained, the stream is made
// inactive, so that an idle device costs no wake-ups, and a write makes it
// active again. Blocks are finished once the stream's timing
// (stream_timeline.h) says their last frame has played, gathered over
// kReportAfter so that the worker wakes for every other cycle at most, not
// for each block. A server that dies, or drops the stream (its node
// destroyed), fails the device: every block is finished at once. One that
// stalls takes nothing, which the exit's bounds cover; a drain it never ends
// is given up after kLongestDrain.
#pragma once

#include "wave/core/finished_blocks.h"
#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"
#include "wave/pipewire/pipewire_connection.h"
#include "wave/pipewire/stream_timeline.h"

#include <spa/param/audio/raw.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zem_platform {

class PipeWireStreamPath : public OutputPath, private FeederWaker {
public:
    using Clock = std::chrono::steady_clock;

    // The graph cycle the stream asks for: kQuantum, or kLongQuantum while
    // the host keeps far ahead.
    static constexpr const char* kQuantum = "512/48000";
    static constexpr const char* kLongQuantum = "1024/48000";
    // A host that has kept at least kFarAhead written beyond the stream's
    // buffers for kStaysFarAhead gets the long cycle; one that goes on
    // writing with less than kNearAhead the short one again at once, while
    // it still has one and a half long cycles for the change to take.
    static constexpr std::chrono::milliseconds kFarAhead{55};
    static constexpr std::chrono::milliseconds kStaysFarAhead{500};
    static constexpr std::chrono::milliseconds kNearAhead{33};
    // How long blocks that have played wait for others to be reported with.
    static constexpr std::chrono::milliseconds kReportAfter{10};
    // How much longer than the frames it holds a stream may drain.
    static constexpr std::chrono::milliseconds kLongestDrain{1000};

    explicit PipeWireStreamPath(const PcmFormat& format);
    // A path started gives its stream up on its own thread.
    ~PipeWireStreamPath() override;
    PipeWireStreamPath(const PipeWireStreamPath&) = delete;
    PipeWireStreamPath& operator=(const PipeWireStreamPath&) = delete;

    // How long the open waits for the stream's first graph cycle.
    static constexpr std::chrono::milliseconds kFirstCycleWait{250};

    // Makes the stream on the connection and connects it, on the calling
    // thread, and waits for its first cycle (at most kFirstCycleWait). A
    // failure leaves nothing for the path to give up but what its destructor
    // does.
    MMRESULT Connect(std::unique_ptr<PipeWireConnection> connection, const spa_audio_info_raw& info);

    void Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) override;
    void Release(bool ended) override;

private:
    // What the data thread asks of zem-feeder, and zem-feeder tells it.
    struct Mailbox {
        std::atomic<bool> wantActive{false};
        std::atomic<bool> longCycle{false};
        std::atomic<bool> flush{false};  // before the stream is made active, or goes on
        std::atomic<bool> end{false};
        std::atomic<bool> drained{false};
        std::atomic<bool> failed{false};
    };
    // How soon the data thread tries again what it found the queue's lock
    // held for, when no cycle comes sooner.
    static constexpr std::chrono::milliseconds kTryAgainAfter{1};
    // firstOnTimeNs_ while the graph runs cycles late.
    static constexpr std::int64_t kCatchingUp = -1;

    // A write the path asked to hear of, the close or the exit: wakes the
    // data thread through its eventfd, without waiting.
    void Wake() override;

    // The opener's: iterates the connection's loop until the stream has
    // had a graph cycle, has failed, or kFirstCycleWait has passed.
    void WaitForFirstCycle(pw_loop* loop);

    // zem-feeder's.
    void Feed();
    void OnFeederWake();
    void TellDataThread(std::atomic<bool> Mailbox::*what);
    // Notifies the blocks the data thread has finished.
    void NotifyFinished();

    // The data thread's.
    void OnDataThreadWake();
    void OnProcess();
    // What every event ends with: takes what was written, reports what has
    // played, has the stream made active for new frames, plays out and ends
    // at the close or the exit, and sets the timer for the next look.
    void Look(bool report);
    // Asks for the long or the short cycle, by how far ahead the host is.
    void FollowHostLead(Clock::time_point now);
    // Fills the stream's free buffers, a whole cycle each.
    void Fill(Clock::time_point now);
    // Plays out what the stream holds: a cycle of silence in buffer (or in
    // one dequeued here, when there is one) and a drain.
    void PlayOut(Clock::time_point now, pw_buffer* buffer);
    void EndDrain(Clock::time_point now, bool drained);
    void Activate(Clock::time_point now);
    void Deactivate();
    // At the close or the exit: plays out, then has the loops ended.
    void TryToEnd(Clock::time_point now);
    void Schedule(Clock::time_point now);
    void AskFeeder(bool active, bool flush, bool end);
    // Finishes blocks, played or all, and has zem-feeder notify them.
    void FinishPlayed(std::uint64_t played, Clock::time_point now);
    bool FinishAll();

    // Frames written and not yet in a buffer.
    std::uint64_t AvailableFrames() const;
    // Takes bytes of the blocks (after the carried part frame) into to.
    void TakeBytes(char* to, std::size_t length);
    // Takes the blocks' last part frame, so that they count as handed over,
    // and any empty blocks.
    void TakeTail();
    std::uint32_t CycleFrames(const pw_buffer* buffer) const;
    // Whether the graph is running a cycle it missed (one that began a
    // whole cycle or more before now), catching up after a stall, or the
    // first cycle on time after those, which a sink still busy with what
    // they played drops too.
    bool CatchingUp(Clock::time_point now);
    // Queues a buffer of size frames, the first audio of them the stream's.
    void QueueBuffer(pw_buffer* buffer, std::uint32_t size, std::uint32_t audio);
    std::uint64_t Played(Clock::time_point now);

    // Set before the path starts, then read by both threads.
    const std::size_t frameBytes_;
    const unsigned rate_;
    const int dataWakeFd_;                            // the host's, and zem-feeder's, for the data thread
    const int feederWakeFd_;                          // the data thread's, for zem-feeder
    std::unique_ptr<PipeWireConnection> connection_;  // zem-feeder's, from Start on
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    pw_stream_events streamEvents_{};
    spa_hook coreListener_{};
    pw_core_events coreEvents_{};
    spa_source* feederWakeSource_ = nullptr;  // on the connection's loop
    spa_source* dataWakeSource_ = nullptr;    // on the data loop
    spa_source* timer_ = nullptr;             // on the data loop
    BlockQueue* queue_ = nullptr;
    BlockStream* blocks_ = nullptr;
    std::thread feeder_;  // the starter's, then the releaser's
    bool started_ = false;

    Mailbox mailbox_;
    std::atomic<bool> cycled_{false};  // the data thread sets it at the stream's first process callback
    FinishedBlocks finished_;          // the data thread puts, zem-feeder takes

    // zem-feeder's (madeActive_ the opener's before Start).
    bool feeding_ = false;
    bool madeActive_ = false;
    bool askedLongCycle_ = false;

    // The data thread's.
    StreamTimeline timeline_;
    FeederProgress progress_;
    std::vector<char> carried_;       // a part frame taken from the blocks, not yet in a buffer
    std::uint64_t bytesWritten_ = 0;  // of the blocks taken from the queue
    std::uint64_t bytesTaken_ = 0;    // of them, taken out of the blocks
    std::uint64_t takenAtActivation_ = 0;
    std::uint32_t cycleFrames_;       // of the last cycle a buffer was filled for
    std::int64_t firstOnTimeNs_ = 0;  // when the first cycle on time after a catch-up began, or kCatchingUp
    Clock::time_point drainUntil_{};
    Clock::time_point farAheadSince_{};    // the host has kept kFarAhead ahead since
    bool longCycle_ = false;               // asked for
    std::uint64_t writtenAtLastLead_ = 0;  // bytesWritten_ when the host's lead was last looked at
    bool looking_ = false;                 // until the path has asked for its end
    bool active_ = false;                  // asked to be
    bool draining_ = false;
    bool drainedSinceFlush_ = false;  // the stream is flushed before it plays again
    bool heldSinceDrain_ = false;     // frames were queued since the last play-out
    unsigned emptyCycles_ = 0;        // callbacks with nothing to play since the stream was made active
    bool failed_ = false;
    bool closing_ = false;
    bool exiting_ = false;
    bool tryAgain_ = false;  // something was left for the queue's lock, or for room to finish blocks in
};

}  // namespace zem_platform
