// The blocks written to one device and not yet reported done, shared by
// the host's writes, the device's feeder and its close. It owns the lock
// they meet on; each call says whether it may wait.
//
// Written blocks first wait in the queue until the feeder takes them all in
// one go; the feeder holds them until they have played, then finishes them
// (flags them done and posts their notifications). A block counts as queued
// for a close from its write until it has been finished. Queued headers are
// chained through their lpNext, the field Windows reserves for the driver,
// so queuing allocates nothing and cannot fail.
//
// Every call takes the lock only for a moment and is made without it held.
// Those that wait (WaitAndTake, BeginClose, CloseAndWaitForFeeder) let it go
// while they wait; none calls out of the queue with it held but to wake a
// waiter.
#pragma once

#include "thread_annotations.h"
#include "threads/spinning_mutex.h"
#include "wave/core/wave_types.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>

namespace zem_platform {

// A header's flags are read and written by the host, the feeder and the
// worker; atomic access keeps that free of races without taking a lock.
inline DWORD HeaderFlags(const WAVEHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }
inline void SetHeaderFlags(WAVEHDR* header, DWORD flags) {
    __atomic_store_n(&header->dwFlags, flags, __ATOMIC_RELEASE);
}

// Headers chained through lpNext, oldest first.
struct BlockChain {
    WAVEHDR* head = nullptr;
    WAVEHDR* tail = nullptr;
    std::size_t count = 0;

    bool empty() const { return head == nullptr; }
    void Append(WAVEHDR* header);
    void Append(BlockChain& other);  // leaves other empty
    WAVEHDR* PopFront();
};

// What the feeder last told of the device, for a wait at process exit.
struct FeederProgress {
    using Clock = std::chrono::steady_clock;
    // When the device last took frames, began to play out, or was given
    // blocks to play after it had settled.
    Clock::time_point lastProgress{};
    // The device has made room by playing since it last started afresh.
    bool provenPlaying = false;
    // Nothing is in flight and the device has played out everything.
    bool settled = true;
};

// What a path whose thread does not wait in WaitAndTake (a sound server's)
// is woken by: a write it asked for, the close or the exit. Called on the
// waking thread, without the queue's lock; must not wait.
class FeederWaker {
public:
    virtual void Wake() = 0;

protected:
    ~FeederWaker() = default;
};

class BlockQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Longest wait at exit for a device that has taken no frame, once it
    // has shown that it plays, and before that (an idle PulseAudio sink
    // holds a new stream back for up to two seconds).
    static constexpr std::chrono::milliseconds kExitStallAfterPlaying{1000};
    static constexpr std::chrono::milliseconds kExitStallBeforePlaying{3000};

    // Host. Queues a prepared block behind the others; never waits but for
    // the lock. Wakes the feeder only if it asked for that.
    MMRESULT Push(WAVEHDR* header) ZEM_EXCLUDES(mutex_);

    // Feeder. Tells its progress, then waits until the close, the process's
    // exit, wakeAt, or (wakeOnPush) a push; then moves every pushed block
    // behind those in taken. Without wakeAt it waits for a push, the exit
    // or the close. False once the device is closing. exiting: whether the
    // feeder knows of the process's exit; true once it does.
    bool WaitAndTake(BlockChain& taken, const Clock::time_point* wakeAt, bool wakeOnPush,
                     const FeederProgress& progress, bool& exiting) ZEM_EXCLUDES(mutex_);
    // Feeder, without waiting: tells its progress and moves every pushed
    // block behind those in taken; wakeOnPush asks for the next push to
    // wake it (through its FeederWaker). As WaitAndTake otherwise.
    bool TakeNow(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting)
        ZEM_EXCLUDES(mutex_);
    // Feeder, about to wait on its output (a drain): counts as progress.
    void Report(const FeederProgress& progress) ZEM_EXCLUDES(mutex_);
    // Feeder on a thread that must not wait: TakeNow and Report, unless
    // another thread holds the queue's lock at that moment; false then, and
    // nothing was done. open is TakeNow's result.
    bool TryTakeNow(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting, bool& open)
        ZEM_EXCLUDES(mutex_);
    bool TryReport(const FeederProgress& progress) ZEM_EXCLUDES(mutex_);
    // Before the feeder starts: wakes go to waker rather than to
    // WaitAndTake.
    void SetWaker(FeederWaker* waker) { waker_ = waker; }
    // Feeder. The first count blocks it holds are being finished...
    void BeginFinishing(std::size_t count) ZEM_EXCLUDES(mutex_);
    // ...and now they are, and no longer count as queued.
    void EndFinishing(std::size_t count) ZEM_EXCLUDES(mutex_);
    // Feeder, last: it has given the PCM up.
    void FeederEnded() ZEM_EXCLUDES(mutex_);

    // Close. Refuses (WAVERR_STILLPLAYING) while a block is queued, after
    // waiting at most notifyingWait for blocks being finished; a second
    // close is refused with MMSYSERR_INVALHANDLE. Otherwise the device is
    // closing from now on: pushes are refused and the feeder stops.
    MMRESULT BeginClose(std::chrono::milliseconds notifyingWait) ZEM_EXCLUDES(mutex_);
    // Close or teardown. Makes the device close and waits at most wait for
    // the feeder to end; true when it has.
    bool CloseAndWaitForFeeder(std::chrono::milliseconds wait) ZEM_EXCLUDES(mutex_);

    // Process exit. Refuses pushes from now on and has the feeder hand over
    // the blocks it has, play them out without waiting for the device's
    // timing, give the PCM back and end...
    void BeginExit() ZEM_EXCLUDES(mutex_);
    // ...and waits until the feeder has ended; or until the device has
    // taken no frame for kExitStallAfterPlaying once it has shown that it
    // plays (kExitStallBeforePlaying before), a stalled or vanished server.
    // A device that had settled gets kExitStallAfterPlaying from the exit.
    // True when the feeder has ended.
    bool WaitForExitPlayOut() ZEM_EXCLUDES(mutex_);

private:
    void Publish(const FeederProgress& progress) ZEM_REQUIRES(mutex_);
    bool TakeLocked(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting)
        ZEM_REQUIRES(mutex_);
    // Without the lock: the feeder has something to look at.
    void WakeFeeder();

    SpinningMutex mutex_;
    std::condition_variable_any feederWake_;            // a push the feeder asked for, or the close
    std::condition_variable_any finished_;              // finishing == 0, or the feeder ended or reported at exit
    BlockChain pushed_ ZEM_GUARDED_BY(mutex_);          // not yet taken by the feeder
    std::size_t held_ ZEM_GUARDED_BY(mutex_) = 0;       // taken by the feeder, not yet finishing
    std::size_t finishing_ ZEM_GUARDED_BY(mutex_) = 0;  // being finished by the feeder
    bool wakeFeederOnPush_ ZEM_GUARDED_BY(mutex_) = false;
    bool closing_ ZEM_GUARDED_BY(mutex_) = false;
    bool feederEnded_ ZEM_GUARDED_BY(mutex_) = false;
    bool exiting_ ZEM_GUARDED_BY(mutex_) = false;
    FeederProgress progress_ ZEM_GUARDED_BY(mutex_);
    FeederWaker* waker_ = nullptr;  // written before the feeder starts
};

}  // namespace zem_platform
