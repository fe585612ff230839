// Plays a two-second 440 Hz tone through zem_tamrel, the way a host does:
// start playback, push the audio in 20 ms blocks at about real time, let the
// queued audio finish, release.
#include "zem_tamrel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint32_t kChannels = 2;
    constexpr int kSeconds = 2;
    constexpr std::uint32_t kFramesPerBlock = kRate / 50;
    constexpr double kPi = 3.14159265358979323846;

    std::printf("%s\n", zem_tamrel_get_version());
    if (zem_tamrel_init(kChannels, kRate, 16) != 0) {
        std::fprintf(stderr, "tone_example: playback could not be started\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int16_t> block(kFramesPerBlock * kChannels);
    std::uint64_t frame = 0;
    for (int i = 0; i < kSeconds * 50; ++i) {
        for (std::uint32_t f = 0; f < kFramesPerBlock; ++f, ++frame) {
            const double sample = 0.25 * std::sin(2 * kPi * 440.0 * frame / kRate);
            block[f * 2] = block[f * 2 + 1] = static_cast<std::int16_t>(sample * 32767);
        }
        zem_tamrel_play(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * sizeof(std::int16_t));
        // Stay about 100 ms ahead of the device, no more.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i - 100));
    }
    // Let the queued audio finish so the device closes and every block is freed.
    std::this_thread::sleep_until(start + std::chrono::seconds(kSeconds) + std::chrono::milliseconds(300));
    zem_tamrel_release();
    // The library does not report a missing or refusing device, so all the
    // host knows is what it pushed.
    std::printf("pushed %d s of 440 Hz\n", kSeconds);
    return 0;
}
