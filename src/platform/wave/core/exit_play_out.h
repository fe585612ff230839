// Lets the devices whose feeders still run play out when the process exits
// normally (exit, or a return from main): a host that pushes its last
// block, releases (a close refused while audio is queued leaves the device
// open) and exits still has every block heard. _exit, quick_exit and a
// killing signal skip it, as they skip every exit handler. A forked child's
// exit never waits on its parent's devices.
#pragma once

#include <chrono>
#include <memory>

namespace zem_platform {

class WaveDevice;

// A device whose path has started (within its open); it is looked at by
// the exit for as long as it lives, that is until its path's thread ends.
void TrackForExit(const std::shared_ptr<WaveDevice>& device);

// An open under way: from a format query (which keeps its PCM for the open
// that follows) or an open's start to the end of the open. The exit waits
// for opens under way, for at most kExitWaitForOpens, so that a device
// opened meanwhile plays out too and its opener is done with its caller's
// memory before static destruction. The first one registers the exit
// handler.
class OpenUnderWay {
public:
    OpenUnderWay();
    ~OpenUnderWay();
    OpenUnderWay(const OpenUnderWay&) = delete;
    OpenUnderWay& operator=(const OpenUnderWay&) = delete;
};
constexpr std::chrono::milliseconds kExitWaitForOpens{1000};

}  // namespace zem_platform
