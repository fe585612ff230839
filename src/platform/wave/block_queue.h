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

#include "spinning_mutex.h"
#include "thread_annotations.h"
#include "win_wave.h"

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

class BlockQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Host. Queues a prepared block behind the others; never waits but for
    // the lock. Wakes the feeder only if it asked for that.
    MMRESULT Push(WAVEHDR* header) ZEM_EXCLUDES(mutex_);

    // Feeder. Waits until the close, or until wakeAt, or (wakeOnPush) until
    // a block is pushed; then moves every pushed block behind those in
    // taken. Without wakeAt it waits for a push or the close. False once the
    // device is closing.
    bool WaitAndTake(BlockChain& taken, const Clock::time_point* wakeAt, bool wakeOnPush) ZEM_EXCLUDES(mutex_);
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

private:
    SpinningMutex mutex_;
    std::condition_variable_any feederWake_;            // a push the feeder asked for, or the close
    std::condition_variable_any finished_;              // finishing == 0, or the feeder ended
    BlockChain pushed_ ZEM_GUARDED_BY(mutex_);          // not yet taken by the feeder
    std::size_t held_ ZEM_GUARDED_BY(mutex_) = 0;       // taken by the feeder, not yet finishing
    std::size_t finishing_ ZEM_GUARDED_BY(mutex_) = 0;  // being finished by the feeder
    bool wakeFeederOnPush_ ZEM_GUARDED_BY(mutex_) = false;
    bool closing_ ZEM_GUARDED_BY(mutex_) = false;
    bool feederEnded_ ZEM_GUARDED_BY(mutex_) = false;
};

}  // namespace zem_platform
