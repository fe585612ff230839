#include "wave/core/block_stream.h"

#include "threads/win_threads.h"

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
        nextToHand_->reserved = FramesHanded();
        nextToHand_ = nextToHand_->lpNext;
        handedBytes_ = 0;
    }
}

void BlockStream::FinishPlayed(std::uint64_t played, Clock::time_point now) {
    std::size_t done = 0;
    for (const WAVEHDR* block = inFlight_.head; block != nextToHand_ && block->reserved <= played;
         block = block->lpNext)
        ++done;
    if (done > 0) Finish(done, now, &played);
}

void BlockStream::FinishAll() {
    if (!inFlight_.empty()) Finish(inFlight_.count, Clock::now(), nullptr);
}

void BlockStream::Finish(std::size_t count, Clock::time_point now, const std::uint64_t* played) {
    queue_.BeginFinishing(count);
    std::array<MSG, kPostBatch> batch;
    std::size_t batched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (inFlight_.head == nextToHand_) {
            nextToHand_ = nextToHand_->lpNext;
            handedBytes_ = 0;
        }
        WAVEHDR* header = inFlight_.PopFront();
        const std::uint64_t endFrame = header->reserved;
        header->reserved = played == nullptr ? 0 : SteadyNanoseconds(now - FramesDuration(*played - endFrame));
        SetHeaderFlags(header, (HeaderFlags(header) & ~WHDR_INQUEUE) | WHDR_DONE);
        batch[batched++] =
            MSG{nullptr, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle_), reinterpret_cast<LPARAM>(header), 0, {0, 0}};
        if (batched == batch.size() || i + 1 == count) {
            if (callbackThread_ != 0) PostThreadMessages(callbackThread_, batch.data(), batched);
            batched = 0;
        }
    }
    queue_.EndFinishing(count);
}

BlockStream::Clock::duration BlockStream::FramesDuration(std::uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frames * 1000000000ull / rate_));
}

}  // namespace zem_platform
