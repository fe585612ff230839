#include "wave/core/block_queue.h"

namespace zem_platform {

void BlockChain::Append(WAVEHDR* header) {
    header->lpNext = nullptr;
    if (tail == nullptr) {
        head = header;
    } else {
        tail->lpNext = header;
    }
    tail = header;
    ++count;
}

void BlockChain::Append(BlockChain& other) {
    if (other.empty()) return;
    if (tail == nullptr) {
        head = other.head;
    } else {
        tail->lpNext = other.head;
    }
    tail = other.tail;
    count += other.count;
    other = BlockChain{};
}

WAVEHDR* BlockChain::PopFront() {
    WAVEHDR* front = head;
    head = front->lpNext;
    if (head == nullptr) tail = nullptr;
    front->lpNext = nullptr;
    --count;
    return front;
}

MMRESULT BlockQueue::Push(WAVEHDR* header) {
    SpinningLock lock(mutex_);
    if (closing_ || exiting_) return MMSYSERR_INVALHANDLE;
    const DWORD flags = HeaderFlags(header);
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pushed_.Append(header);
    SetHeaderFlags(header, (flags | WHDR_INQUEUE) & ~WHDR_DONE);
    // A settled device has new work: an exit from now on waits for it.
    if (progress_.settled) progress_ = FeederProgress{Clock::now(), false, false};
    // Woken once and after the lock is given up, so that a host writing
    // block after block is not held up by waking the feeder each time.
    const bool wake = wakeFeederOnPush_;
    wakeFeederOnPush_ = false;
    lock.unlock();
    if (wake) WakeFeeder();
    return MMSYSERR_NOERROR;
}

bool BlockQueue::WaitAndTake(BlockChain& taken, const Clock::time_point* wakeAt, bool wakeOnPush,
                             const FeederProgress& progress, bool& exiting) {
    SpinningLock lock(mutex_);
    Publish(progress);
    // The first look after the exit began plays out at once.
    bool sawExit = exiting;
    for (;;) {
        if (closing_) return false;
        if (wakeOnPush && !pushed_.empty()) break;
        if (exiting_ && !sawExit) break;
        wakeFeederOnPush_ = wakeOnPush;
        if (wakeAt == nullptr) {
            feederWake_.wait(lock);
        } else if (feederWake_.wait_until(lock, *wakeAt) == std::cv_status::timeout) {
            break;
        }
    }
    wakeFeederOnPush_ = false;
    held_ += pushed_.count;
    taken.Append(pushed_);
    exiting = exiting_;
    return !closing_;
}

bool BlockQueue::TakeNow(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting) {
    SpinningLock lock(mutex_);
    return TakeLocked(taken, wakeOnPush, progress, exiting);
}

bool BlockQueue::TryTakeNow(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting,
                            bool& open) {
    if (!mutex_.try_lock()) return false;
    open = TakeLocked(taken, wakeOnPush, progress, exiting);
    mutex_.unlock();
    return true;
}

bool BlockQueue::TakeLocked(BlockChain& taken, bool wakeOnPush, const FeederProgress& progress, bool& exiting) {
    Publish(progress);
    wakeFeederOnPush_ = wakeOnPush;
    held_ += pushed_.count;
    taken.Append(pushed_);
    exiting = exiting_;
    return !closing_;
}

void BlockQueue::Report(const FeederProgress& progress) {
    SpinningLock lock(mutex_);
    Publish(progress);
}

bool BlockQueue::TryReport(const FeederProgress& progress) {
    if (!mutex_.try_lock()) return false;
    Publish(progress);
    mutex_.unlock();
    return true;
}

void BlockQueue::Publish(const FeederProgress& progress) {
    progress_ = progress;
    // A push since the feeder's look is new work for a settled device.
    if (progress_.settled && !pushed_.empty()) progress_ = FeederProgress{Clock::now(), false, false};
    if (exiting_) finished_.notify_all();
}

void BlockQueue::WakeFeeder() {
    if (waker_ != nullptr) {
        waker_->Wake();
    } else {
        feederWake_.notify_all();
    }
}

void BlockQueue::BeginFinishing(std::size_t count) {
    SpinningLock lock(mutex_);
    held_ -= count;
    finishing_ += count;
}

void BlockQueue::EndFinishing(std::size_t count) {
    SpinningLock lock(mutex_);
    finishing_ -= count;
    if (finishing_ == 0) finished_.notify_all();
}

void BlockQueue::FeederEnded() {
    SpinningLock lock(mutex_);
    feederEnded_ = true;
    finished_.notify_all();
}

MMRESULT BlockQueue::BeginClose(std::chrono::milliseconds notifyingWait) {
    SpinningLock lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    // Blocks being finished have been played, and a caller that saw one's
    // notification must be able to close.
    const auto deadline = Clock::now() + notifyingWait;
    while (finishing_ > 0) {
        if (finished_.wait_until(lock, deadline) == std::cv_status::timeout && finishing_ > 0)
            return WAVERR_STILLPLAYING;
    }
    if (!pushed_.empty() || held_ > 0) return WAVERR_STILLPLAYING;
    closing_ = true;
    lock.unlock();
    WakeFeeder();
    return MMSYSERR_NOERROR;
}

bool BlockQueue::CloseAndWaitForFeeder(std::chrono::milliseconds wait) {
    SpinningLock lock(mutex_);
    closing_ = true;
    lock.unlock();
    WakeFeeder();
    lock.lock();
    const auto deadline = Clock::now() + wait;
    while (!feederEnded_) {
        if (finished_.wait_until(lock, deadline) == std::cv_status::timeout && !feederEnded_) return false;
    }
    return true;
}

void BlockQueue::BeginExit() {
    SpinningLock lock(mutex_);
    exiting_ = true;
    // A settled device has only its PCM to give back, which a server that
    // stopped answering may hold up: it gets the shorter stall.
    if (progress_.settled) progress_ = FeederProgress{Clock::now(), true, true};
    lock.unlock();
    WakeFeeder();
}

bool BlockQueue::WaitForExitPlayOut() {
    SpinningLock lock(mutex_);
    while (!feederEnded_) {
        const auto stall = progress_.provenPlaying ? kExitStallAfterPlaying : kExitStallBeforePlaying;
        const Clock::time_point giveUpAt = progress_.lastProgress + stall;
        if (Clock::now() >= giveUpAt) return false;
        finished_.wait_until(lock, giveUpAt);
    }
    return true;
}

}  // namespace zem_platform
