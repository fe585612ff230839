// A host that ends its process in one of the ways exit_play_out_test.cpp
// checks, on the file device made real-time by the paced device (its
// settings from the environment). It pushes PatternStream(seconds) in 10 ms
// blocks of 44100 Hz stereo 16-bit, as fast as it can unless a scenario
// says otherwise.
//
// usage: exit_host SCENARIO SECONDS
//   release-return   release, then return from main
//   return           return from main without a release
//   exit-from-thread another thread calls exit while main pushes at real time,
//                    and prints how many blocks had been pushed by then
//   fork-child-exits a forked child exits; the parent then returns
//   closed-release   waits until every block is freed, releases (the device
//                    closes), returns
//   exit-in-open     exits while the worker is still opening the device
//                    (ZEM_PACED_OPEN_DELAY_MS beyond init's wait)
#include "shims/allocation_counter.h"
#include "exit_host_stream.h"
#include "fakes/paced_alsa_device.h"
#include "zem_tamrel.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using zem_test::kExitHostBlockBytes;

namespace {

std::atomic<std::size_t> g_blocksPushed{0};

// Pushes the stream's blocks; with realTime, no faster than they play.
void PushStream(const std::string& stream, bool realTime) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0, block = 0; at < stream.size(); at += kExitHostBlockBytes, ++block) {
        const std::size_t length = std::min(kExitHostBlockBytes, stream.size() - at);
        zem_tamrel_play(reinterpret_cast<const std::uint8_t*>(stream.data() + at), length);
        ++g_blocksPushed;
        if (realTime) std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * block));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: exit_host SCENARIO SECONDS\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const std::string stream = zem_test::PatternStream(std::atof(argv[2]));
    zem_test::InstallPacedDevice(zem_test::PacedDeviceSettingsFromEnvironment());
    if (zem_tamrel_init(zem_test::kExitHostChannels, zem_test::kExitHostRate, zem_test::kExitHostBits) != 0) return 3;

    if (scenario == "release-return") {
        PushStream(stream, false);
        zem_tamrel_release();
    } else if (scenario == "return") {
        PushStream(stream, false);
    } else if (scenario == "exit-from-thread") {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::printf("blocks pushed before the exit: %zu\n", g_blocksPushed.load());
            std::fflush(stdout);
            std::exit(0);
        }).detach();
        PushStream(stream, true);
        return 4;  // the exit came too late
    } else if (scenario == "fork-child-exits") {
        PushStream(stream, false);
        const pid_t child = fork();
        if (child == 0) std::exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        // Its exit did not wait on the parent's device, which is still held.
        std::printf("frames played when the child had exited: %llu\n",
                    static_cast<unsigned long long>(zem_test::PacedFramesPlayed()));
        zem_tamrel_release();
    } else if (scenario == "closed-release") {
        PushStream(stream, false);
        while (zem_test::LiveNothrowAllocations() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        zem_tamrel_release();
    } else if (scenario == "exit-in-open") {
        // init waits for the open only so long; the worker is still in it.
    } else {
        std::fprintf(stderr, "exit_host: no scenario %s\n", scenario.c_str());
        return 2;
    }
    return 0;
}
