// Streams audio at real time in 20 ms blocks, 100 ms ahead of the device,
// and watches resident memory and the blocks still alive: both must stay
// flat however long the stream. Prints one table row.
//
// usage: zem_long_stream [seconds]   (default 600)
#include "shims/allocation_counter.h"
#include "fixtures/process_counters.h"
#include "zem_tamrel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    constexpr std::uint32_t kRate = 48000;
    constexpr auto kBlock = std::chrono::milliseconds(20);
    constexpr auto kLead = std::chrono::milliseconds(100);
    const std::vector<std::uint8_t> block(kRate / 50 * 4, 0);

    if (zem_tamrel_init(2, kRate, 16) != 0) {
        std::fprintf(stderr, "zem_long_stream: playback could not be started\n");
        return 1;
    }
    const auto start = Clock::now();
    long firstMinutePeak = 0, peak = 0;
    std::size_t maxLiveBlocks = 0;
    for (long i = 0; i < seconds * 50L; ++i) {
        std::this_thread::sleep_until(start + i * kBlock - kLead);
        zem_tamrel_play(block.data(), block.size());
        maxLiveBlocks = std::max(maxLiveBlocks, zem_test::LiveNothrowAllocations() / 2);
        if (i % 50 == 0) {
            const long rss = static_cast<long>(zem_test::ResidentBytes() / 1024);
            peak = std::max(peak, rss);
            if (i < 60 * 50) firstMinutePeak = peak;
        }
    }
    std::this_thread::sleep_until(start + seconds * std::chrono::seconds(1) + std::chrono::milliseconds(300));
    const std::size_t leftAlive = zem_test::LiveNothrowAllocations() / 2;
    zem_tamrel_release();

    std::printf(
        "%-28s %8ld KiB peak  first minute %ld KiB, growth %ld KiB;  live blocks max %zu (lead %d "
        "blocks), %zu after the stream\n",
        ("long stream, " + std::to_string(seconds) + " s").c_str(), peak, firstMinutePeak, peak - firstMinutePeak,
        maxLiveBlocks, static_cast<int>(kLead / kBlock) + 1, leftAlive);
    return 0;
}
