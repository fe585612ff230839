// One open wave device: its PCM, its block queue and its feeder, the thread
// that hands the queued blocks to ALSA in write order and reports each one
// done (MM_WOM_DONE to the callback thread) once its last frame has played.
//
// While blocks are in flight the feeder looks at the device when it holds
// only two periods, no sooner than a period after the last look (so about
// every other period while a host keeps pushing): it writes what has come,
// reports what has played and sleeps again, so that neither it nor the
// thread it notifies wakes for every block. The newest block written is
// reported within most of a period after it played, so the end of a stream
// is not held up. A write wakes it only when it sleeps with nothing in
// flight or the device would run dry before its next look.
//
// Once nothing is in flight (after a short linger for more blocks) the
// feeder lets the device play out what it holds and stops it; so does the
// close, and so does the process's exit (exit_play_out.h), which first has
// the feeder hand over every queued block and play them out at once. The
// feeder gives the PCM up itself once the device closes.
#pragma once

#include "alsa_pcm.h"
#include "block_queue.h"
#include "pcm_writer.h"

#include <chrono>
#include <memory>
#include <thread>

namespace zem_platform {

class WaveDevice : public std::enable_shared_from_this<WaveDevice> {
public:
    // Owns the PCM from here on.
    WaveDevice(HWAVEOUT handle, const OpenedPcm& pcm, const PcmFormat& format, DWORD callbackThread);
    // A feeder, once started, gives the PCM up itself and keeps the device
    // alive until then.
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Starts the feeder; throws when no thread can be had.
    void Start();
    MMRESULT Write(WAVEHDR* header) { return queue_.Push(header); }
    // See BlockQueue::BeginClose.
    MMRESULT BeginClose() { return queue_.BeginClose(kNotifyingWait); }
    // Bounded: a feeder still inside libasound after kTeardownWait is left
    // to finish on its own.
    void Stop();
    void Post(UINT message, LPARAM lParam) const;
    // Process exit, on the exiting thread: see BlockQueue::PlayOutAtExit.
    void BeginExitPlayOut() { queue_.BeginExit(); }
    void WaitForExitPlayOut() { queue_.WaitForExitPlayOut(); }

    // Longest wait of a close for notifications the feeder is posting; a
    // close that outwaits it is refused, since their blocks still count as
    // queued.
    static constexpr std::chrono::milliseconds kNotifyingWait{200};
    // Longest wait of a close for the feeder to give the PCM up; a feeder
    // stuck in libasound (a sound server that stopped answering) finishes
    // alone.
    static constexpr std::chrono::milliseconds kTeardownWait{500};
    // Longest sleep while blocks are in flight, so a device whose clock
    // stalls is looked at again.
    static constexpr std::chrono::milliseconds kLongestLook{100};
    // How often a device that drains in the background is looked at.
    static constexpr std::chrono::milliseconds kDrainingLook{5};

private:
    using Clock = std::chrono::steady_clock;

    void Feed();
    // What a look does once it has written and reported: when to look next,
    // and whether a write wakes the feeder first; timed false to wait for a
    // write or the close only.
    void Schedule(Clock::time_point now, std::uint64_t played, bool deviceFull, bool exiting, bool& timed,
                  Clock::time_point& lookAt, bool& wakeOnPush);
    // Lets the device play out and stop (PcmWriter::PlayOutAndStop); once it
    // has, every block in flight has played and is reported done.
    PcmWriter::PlayOut PlayOut(Clock::time_point now);
    // Hands the blocks not yet handed over whole to the writer, and what it staged
    // to the device; false when the device failed. deviceFull says whether
    // something is left for later.
    bool WriteBlocks(Clock::time_point now, bool& deviceFull);
    // Reports the blocks whose last frame has been played.
    void FinishPlayed(std::uint64_t played, Clock::time_point now);
    // Reports the first count blocks in flight done, in order: each is
    // stamped (when played is known) with the time its last frame played,
    // in reserved as steady-clock nanoseconds, flagged done and posted.
    void FinishBlocks(std::size_t count, Clock::time_point now, const std::uint64_t* played);
    // When to look at the device next, and whether a write should wake the
    // feeder before then.
    Clock::time_point NextLook(Clock::time_point now, std::uint64_t played, bool deviceFull, bool& wakeOnPush) const;

    const HWAVEOUT handle_;
    const OpenedPcm pcm_;
    const DWORD callbackThread_;
    BlockQueue queue_;
    std::thread feeder_;          // the closer's, once started
    bool feederStarted_ = false;  // written before anyone but the opener has the device

    // The feeder's own. What a block's header fields carry: see WAVEHDR.
    PcmWriter writer_;
    BlockChain inFlight_;            // from the queue, in write order
    WAVEHDR* nextToHand_ = nullptr;  // the first block in flight not yet handed over whole to the writer
    std::size_t handedBytes_ = 0;    // bytes of it handed over
    bool failed_ = false;            // the device failed: every block is reported done at once
    bool lingered_ = false;          // nothing in flight, and the linger for more is over
    FeederProgress progress_;        // told to the queue at every look
};

}  // namespace zem_platform
