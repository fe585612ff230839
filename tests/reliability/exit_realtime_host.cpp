// A host that ends as many do: it pushes its sound at real time a little
// ahead of the device, releases at once after its last push and returns
// from main. The library is loaded at run time and, with "unloaded",
// unloaded again before the return.
//
// usage: exit_realtime_host LIBRARY linked|unloaded SILENCE_MS SQUARE_MS LEAD_MS
// (the sound is monitor_recording.h's SilenceThenSquare, 44100 Hz stereo)
#include "fixtures/monitor_recording.h"
#include "zem_tamrel_exports.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: exit_realtime_host LIBRARY linked|unloaded SILENCE_MS SQUARE_MS LEAD_MS\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    const bool unload = std::string(argv[2]) == "unloaded";
    const auto init = reinterpret_cast<std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t)>(
        dlsym(library, zem_exports::kInitName));
    const auto play =
        reinterpret_cast<void (*)(const std::uint8_t*, std::uint64_t)>(dlsym(library, zem_exports::kPlayName));
    const auto release = reinterpret_cast<void (*)()>(dlsym(library, zem_exports::kReleaseName));
    if (init == nullptr || play == nullptr || release == nullptr) return 3;

    constexpr unsigned kRate = zem_test::kMonitorRate;
    const std::size_t silence = kRate * std::strtoul(argv[3], nullptr, 10) / 1000;
    const std::size_t square = kRate * std::strtoul(argv[4], nullptr, 10) / 1000;
    const std::chrono::milliseconds lead(std::strtoul(argv[5], nullptr, 10));
    const std::string sound = zem_test::SilenceThenSquare(silence, square);
    if (init(2, kRate, 16) != 0) return 4;

    constexpr std::size_t kBlockBytes = kRate / 100 * zem_test::kMonitorFrameBytes;  // 10 ms
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0, block = 1; at < sound.size(); at += kBlockBytes, ++block) {
        play(reinterpret_cast<const std::uint8_t*>(sound.data() + at), std::min(kBlockBytes, sound.size() - at));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * block) - lead);
    }
    release();
    if (unload) dlclose(library);
    return 0;
}
