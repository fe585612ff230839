/*
 * Joins one handle's queue and stream to its output path: Start sets the path going, Stop releases
 * it once.
 */
#include "wave/core/wave_device.h"

#include "threads/win_threads.h"
#include "wave/core/exit_play_out.h"

namespace zem_platform {

WaveDevice::WaveDevice(HWAVEOUT handle, DWORD callbackThread, std::size_t frameBytes, unsigned rate,
                       std::unique_ptr<OutputPath> path)
    : handle_(handle),
      callbackThread_(callbackThread),
      stream_(queue_, handle, callbackThread, frameBytes, rate),
      path_(std::move(path)) {}

void WaveDevice::Start() {
    // Throws unless a shared_ptr already owns the device; self keeps it alive for the path's
    // thread.
    std::shared_ptr<WaveDevice> self = shared_from_this();
    path_->Start(queue_, stream_, self);
    TrackForExit(self);
}

void WaveDevice::Stop() {
    const bool ended = queue_.CloseAndWaitForFeeder(kTeardownWait);
    // Locked only after the wait, so a close and the exit can wait side by side; the first one
    // here releases.
    SpinningLock lock(stopMutex_);
    if (released_) return;
    released_ = true;
    path_->Release(ended);
}

void WaveDevice::WaitForExitPlayOut() {
    if (queue_.WaitForExitPlayOut()) Stop();
}

void WaveDevice::Post(UINT message, LPARAM lParam) const {
    if (callbackThread_ != 0) PostThreadMessageA(callbackThread_, message, reinterpret_cast<WPARAM>(handle_), lParam);
}

}  // namespace zem_platform
