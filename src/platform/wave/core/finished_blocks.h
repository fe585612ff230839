// Blocks finished on a thread that must not wait for the others (PipeWire's
// real-time data thread), on their way to one that may (the path's
// zem-feeder), which notifies the callback thread of them: a fixed ring of
// headers, one putter and one taker, that neither waits on. A block is put
// once no structure of the putter's holds it any more, so the taker owns it
// from then on.
#pragma once

#include "wave/core/wave_types.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace zem_platform {

class FinishedBlocks {
public:
    // Room for the blocks of many reports: a putter that finds none puts
    // the rest once the taker has taken.
    static constexpr std::size_t kCapacity = 1024;

    // Putter. How many more blocks there is room for now.
    std::size_t Room() const {
        return kCapacity - (put_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_acquire));
    }
    // Putter, with room for it.
    void Put(WAVEHDR* header) {
        const std::size_t put = put_.load(std::memory_order_relaxed);
        slots_[put % kCapacity] = header;
        put_.store(put + 1, std::memory_order_release);
    }
    // Taker. Takes at most most blocks, oldest first, into to; how many.
    std::size_t Take(WAVEHDR** to, std::size_t most) {
        const std::size_t taken = taken_.load(std::memory_order_relaxed);
        const std::size_t available = put_.load(std::memory_order_acquire) - taken;
        const std::size_t count = available < most ? available : most;
        for (std::size_t i = 0; i < count; ++i) to[i] = slots_[(taken + i) % kCapacity];
        taken_.store(taken + count, std::memory_order_release);
        return count;
    }

private:
    std::array<WAVEHDR*, kCapacity> slots_{};
    std::atomic<std::size_t> put_{0};    // the putter's; the taker reads it
    std::atomic<std::size_t> taken_{0};  // the taker's; the putter reads it
};

}  // namespace zem_platform
