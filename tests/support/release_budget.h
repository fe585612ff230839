// The longest zem_tamrel_release can take, from the waits it is made of:
// the wave device's close (a wait for the notifications being posted, then
// one for the feeder to give the PCM up) and the engine's stop of the
// worker (its polls and pauses before the forced end). A release closes
// one device at most: the one open before it, or else the one that opened
// while the worker was being stopped. README.md and zem_tamrel.h give this
// figure; the fault tests hold every release to it.
#pragma once

#include "wave/core/wave_device.h"
#include "wave_out.h"
#include "zem_tamrel.h"

#include <chrono>

namespace zem_test {

constexpr std::chrono::milliseconds kLongestDeviceClose =
    zem_platform::WaveDevice::kNotifyingWait + zem_platform::WaveDevice::kTeardownWait;
constexpr std::chrono::milliseconds kLongestWorkerStop{CWaveOut::kStopPolls * CWaveOut::kStopPauseMs};
constexpr std::chrono::milliseconds kLongestRelease = kLongestDeviceClose + kLongestWorkerStop;

static_assert(kLongestRelease == std::chrono::milliseconds(1200),
              "README.md and include/zem_tamrel.h give the longest release as 1.2 s");

// How long a release took, in milliseconds.
inline long TimedReleaseMs() {
    const auto start = std::chrono::steady_clock::now();
    zem_tamrel_release();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace zem_test
