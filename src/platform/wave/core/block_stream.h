// The blocks of one open device on their way to the sound output, as the
// one thread that plays them (its output path's) sees them: taken from the
// queue in write order, their bytes handed over in order, and each block
// finished (flagged done, MM_WOM_DONE posted to the callback thread) once
// the path says its last frame has played. Only that thread uses it; it
// takes no lock but the queue's, for a moment, when blocks are finished.
// A path whose thread must not wait even for that has the finished blocks
// put in a FinishedBlocks instead, for a thread of its own to Notify.
//
// While a block is in flight, its header's reserved field holds the frame
// of the stream its last byte ends (whole frames handed over up to it,
// counted from the device's open), once it has been handed over whole. Once
// finished, reserved holds the steady-clock nanoseconds at which its last
// frame played (0 when that is not known), for the benchmarks.
#pragma once

#include "wave/core/block_queue.h"
#include "wave/core/finished_blocks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zem_platform {

class BlockStream {
public:
    using Clock = std::chrono::steady_clock;

    BlockStream(BlockQueue& queue, HWAVEOUT handle, DWORD callbackThread, std::size_t frameBytes, unsigned rate);
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Appends blocks taken from the queue behind those in flight.
    void Append(BlockChain& taken);

    // The bytes of the first block in flight not yet handed over whole,
    // from its first byte not handed over (never an empty block: those are
    // handed over as they come); length 0 when every block has been.
    struct Bytes {
        const char* data;
        std::size_t length;
    };
    Bytes Unhanded() const;
    // The path took the first length bytes that Unhanded gave.
    void Handed(std::size_t length);

    // From now on, blocks finished are put in finished, as far as it has
    // room, rather than notified at once; the other thread Notifies them.
    void PutFinishedIn(FinishedBlocks& finished) { finished_ = &finished; }
    // Finishes the blocks handed over whole whose last frame is among the
    // first played frames of the stream; how many.
    std::size_t FinishPlayed(std::uint64_t played, Clock::time_point now);
    // Finishes every block in flight at once (the device failed, or ends);
    // false when some are left for want of room in the FinishedBlocks.
    bool FinishAll();
    // Any thread: flags the blocks finished and posts their notifications,
    // in order. Reads only what is set at the construction.
    void Notify(WAVEHDR* const* headers, std::size_t count) const;

    bool Empty() const { return inFlight_.empty(); }
    // Every block in flight has been handed over whole.
    bool HandedOver() const { return nextToHand_ == nullptr; }
    // Frames of the stream the blocks handed over so far end with.
    std::uint64_t FramesHanded() const { return bytesHanded_ / frameBytes_; }
    // The frame the newest block in flight ends with, once it has been
    // handed over whole; 0 when it has not, or nothing is in flight.
    std::uint64_t NewestEnd() const { return HandedOver() && !Empty() ? inFlight_.tail->reserved : 0; }
    // Likewise the oldest block in flight.
    std::uint64_t OldestEnd() const { return !Empty() && inFlight_.head != nextToHand_ ? inFlight_.head->reserved : 0; }

    Clock::duration FramesDuration(std::uint64_t frames) const;

private:
    // Finishes the first count blocks in flight, in order, as far as the
    // FinishedBlocks has room; with played, each is stamped with when its
    // last frame played. How many.
    std::size_t Finish(std::size_t count, Clock::time_point now, const std::uint64_t* played);

    BlockQueue& queue_;
    const HWAVEOUT handle_;
    const DWORD callbackThread_;
    const std::size_t frameBytes_;
    const unsigned rate_;
    BlockChain inFlight_;            // from the queue, in write order
    WAVEHDR* nextToHand_ = nullptr;  // the first block in flight not yet handed over whole
    std::size_t handedBytes_ = 0;    // bytes of it handed over
    std::uint64_t bytesHanded_ = 0;  // of the stream, since the open
    FinishedBlocks* finished_ = nullptr;
};

}  // namespace zem_platform
