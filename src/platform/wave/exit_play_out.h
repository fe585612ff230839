// Lets the devices whose feeders still run play out when the process exits
// normally (exit, or a return from main): a host that pushes its last
// block, releases (a close refused while audio is queued leaves the device
// open) and exits still has every block heard. _exit, quick_exit and a
// killing signal skip it, as they skip every exit handler. A forked child's
// exit never waits on its parent's devices.
#pragma once

#include <memory>

namespace zem_platform {

class WaveDevice;

// Feeder start and end. The first start registers the exit handler.
void TrackForExit(const std::shared_ptr<WaveDevice>& device);
void UntrackForExit(const WaveDevice* device);

}  // namespace zem_platform
