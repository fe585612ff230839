// One open wave device: its block queue, its block stream and the output
// path that plays them (output_path.h), which reports each block done
// (MM_WOM_DONE to the callback thread) once its last frame has played. The
// path plays out what its output holds rather than drop it, at the close
// and at the process's exit (exit_play_out.h), and gives the output up
// itself once the device closes.
#pragma once

#include "wave/core/block_queue.h"
#include "wave/core/block_stream.h"
#include "wave/core/output_path.h"

#include <chrono>
#include <memory>

namespace zem_platform {

class WaveDevice : public std::enable_shared_from_this<WaveDevice> {
public:
    WaveDevice(HWAVEOUT handle, DWORD callbackThread, std::size_t frameBytes, unsigned rate,
               std::unique_ptr<OutputPath> path);
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Starts the path; throws when no thread can be had.
    void Start();
    MMRESULT Write(WAVEHDR* header) { return queue_.Push(header); }
    // See BlockQueue::BeginClose.
    MMRESULT BeginClose() { return queue_.BeginClose(kNotifyingWait); }
    // Bounded: a path still waiting on its output after kTeardownWait is
    // left to finish on its own. Once is enough: later calls do nothing
    // more.
    void Stop() ZEM_EXCLUDES(stopMutex_);
    void Post(UINT message, LPARAM lParam) const;
    // Process exit, on the exiting thread: see BlockQueue::BeginExit and
    // WaitForExitPlayOut. A path that has ended is released.
    void BeginExitPlayOut() { queue_.BeginExit(); }
    void WaitForExitPlayOut() ZEM_EXCLUDES(stopMutex_);

    // Longest wait of a close for notifications the path is posting; a
    // close that outwaits it is refused, since their blocks still count as
    // queued.
    static constexpr std::chrono::milliseconds kNotifyingWait{200};
    // Longest wait of a close for the path to give its output up; a path
    // stuck in the output's library (a sound server that stopped
    // answering) finishes alone.
    static constexpr std::chrono::milliseconds kTeardownWait{500};

private:
    const HWAVEOUT handle_;
    const DWORD callbackThread_;
    BlockQueue queue_;
    BlockStream stream_;  // the path's thread's
    const std::unique_ptr<OutputPath> path_;
    // The close's, or the exit's: a close from another thread may meet the
    // exit.
    SpinningMutex stopMutex_;
    bool released_ ZEM_GUARDED_BY(stopMutex_) = false;
};

}  // namespace zem_platform
