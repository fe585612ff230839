/*
 * Carries written blocks from the queue to the output and back to the host. Append chains them in
 * flight, Unhanded and Handed walk nextToHand_ through their bytes, and FinishPlayed or FinishAll
 * pops them from the front through Finish. Blocks ahead of nextToHand_ carry their end frame in
 * reserved, which FinishPlayed compares with the frames played. Finished blocks go to Notify in
 * batches, or into finished_ when that is set.
 */
#include "wave/core/block_stream.h"

#include "threads/win_threads.h"

#include <algorithm>
#include <array>

namespace zem_platform {

namespace {

static_assert(sizeof(DWORD_PTR) >= sizeof(std::uint64_t), "a header's reserved field holds a frame count");

// Notifications posted to the callback thread in one go.
constexpr std::size_t kPostBatch = 64;

std::uint64_t SteadyNanoseconds(std::chrono::steady_clock::time_point t) {
    using std::chrono::nanoseconds;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

BlockStream::BlockStream(BlockQueue& queue, HWAVEOUT handle, DWORD callbackThread, std::size_t frameBytes,
                         unsigned rate)
    : queue_(queue), handle_(handle), callbackThread_(callbackThread), frameBytes_(frameBytes), rate_(rate) {}

void BlockStream::Append(BlockChain& taken) {
    // Saved first, since the append empties taken.
    WAVEHDR* first = taken.head;
    inFlight_.Append(taken);
    if (nextToHand_ != nullptr || first == nullptr) return;
    nextToHand_ = first;
    Handed(0);  // so that Unhanded never gives an empty block
}

BlockStream::Bytes BlockStream::Unhanded() const {
    if (nextToHand_ == nullptr) return {nullptr, 0};
    return {nextToHand_->lpData + handedBytes_, nextToHand_->dwBufferLength - handedBytes_};
}

void BlockStream::Handed(std::size_t length) {
    handedBytes_ += length;
    bytesHanded_ += length;
    // Empty blocks, and blocks just completed, are over.
    while (nextToHand_ != nullptr && handedBytes_ == nextToHand_->dwBufferLength) {
        // Counted over the whole stream, so part frames carry over: with 4-byte frames, two 6-byte
        // blocks end at frames 1 and 3.
        nextToHand_->reserved = FramesHanded();
        nextToHand_ = nextToHand_->lpNext;
        handedBytes_ = 0;
    }
}

std::size_t BlockStream::FinishPlayed(std::uint64_t played, Clock::time_point now) {
    std::size_t done = 0;
    for (const WAVEHDR* block = inFlight_.head; block != nextToHand_ && block->reserved <= played;
         block = block->lpNext)
        ++done;
    return done > 0 ? Finish(done, now, &played) : 0;
}

bool BlockStream::FinishAll() {
    if (!inFlight_.empty()) Finish(inFlight_.count, Clock::now(), nullptr);
    return inFlight_.empty();
}

std::size_t BlockStream::Finish(std::size_t count, Clock::time_point now, const std::uint64_t* played) {
    // Blocks beyond the room stay in flight for a later call.
    if (finished_ != nullptr) count = std::min(count, finished_->Room());
    std::array<WAVEHDR*, kPostBatch> batch;
    std::size_t batched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Reached only through FinishAll, as FinishPlayed stops at nextToHand_. It must move on
        // before PopFront clears lpNext.
        if (inFlight_.head == nextToHand_) {
            nextToHand_ = nextToHand_->lpNext;
            handedBytes_ = 0;
        }
        WAVEHDR* header = inFlight_.PopFront();
        const std::uint64_t endFrame = header->reserved;
        // FinishPlayed ensures endFrame <= *played, so the subtraction cannot wrap. At 48000 Hz,
        // with 48480 played and an end at 48000, the stamp is 10 ms before now.
        header->reserved = played == nullptr ? 0 : SteadyNanoseconds(now - FramesDuration(*played - endFrame));
        if (finished_ != nullptr) {
            finished_->Put(header);
            continue;
        }
        batch[batched++] = header;
        if (batched == batch.size() || i + 1 == count) {
            Notify(batch.data(), batched);
            batched = 0;
        }
    }
    return count;
}

void BlockStream::Notify(WAVEHDR* const* headers, std::size_t count) const {
    if (count == 0) return;
    // Comes before any flag is set, so that a host closing as soon as it sees a block done waits
    // in BeginClose rather than being refused for a held block.
    queue_.BeginFinishing(count);
    std::array<MSG, kPostBatch> batch;
    for (std::size_t at = 0; at < count;) {
        const std::size_t batched = std::min(count - at, batch.size());
        for (std::size_t i = 0; i < batched; ++i) {
            WAVEHDR* header = headers[at + i];
            // From here the host may reuse the header, so only its address is used afterwards.
            SetHeaderFlags(header, (HeaderFlags(header) & ~WHDR_INQUEUE) | WHDR_DONE);
            batch[i] = MSG{nullptr, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle_), reinterpret_cast<LPARAM>(header),
                           0,       {0, 0}};
        }
        if (callbackThread_ != 0) PostThreadMessages(callbackThread_, batch.data(), batched);
        at += batched;
    }
    queue_.EndFinishing(count);
}

BlockStream::Clock::duration BlockStream::FramesDuration(std::uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frames * 1000000000ull / rate_));
}

}  // namespace zem_platform
