#include "exit_play_out.h"

#include "spinning_mutex.h"
#include "thread_annotations.h"
#include "wave_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zem_platform {

namespace {

struct LiveDevice {
    const WaveDevice* device;
    std::weak_ptr<WaveDevice> alive;
};

// Never destroyed: the exit handler runs alongside static destruction.
struct LiveDevices {
    SpinningMutex mutex;
    std::vector<LiveDevice> devices ZEM_GUARDED_BY(mutex);
};

LiveDevices& live() {
    static LiveDevices* const instance = new LiveDevices;
    return *instance;
}

// The process that registered the exit handler, written once under
// live().mutex before it does; a forked child inherits the handler, not the
// feeders.
pid_t g_handlerOwner = 0;

void PlayOutAtExit() {
    // Before any lock: in a forked child a lock may be held by a thread
    // that did not come along.
    if (getpid() != g_handlerOwner) return;
    std::vector<std::shared_ptr<WaveDevice>> devices;
    {
        LiveDevices& l = live();
        SpinningLock lock(l.mutex);
        for (const LiveDevice& entry : l.devices) {
            if (std::shared_ptr<WaveDevice> device = entry.alive.lock()) devices.push_back(std::move(device));
        }
    }
    for (const std::shared_ptr<WaveDevice>& device : devices) device->BeginExitPlayOut();
    for (const std::shared_ptr<WaveDevice>& device : devices) device->WaitForExitPlayOut();
}

}  // namespace

void TrackForExit(const std::shared_ptr<WaveDevice>& device) {
    LiveDevices& l = live();
    SpinningLock lock(l.mutex);
    if (g_handlerOwner == 0) {
        g_handlerOwner = getpid();
        std::atexit(&PlayOutAtExit);
    }
    l.devices.push_back(LiveDevice{device.get(), device});
}

void UntrackForExit(const WaveDevice* device) {
    LiveDevices& l = live();
    SpinningLock lock(l.mutex);
    l.devices.erase(std::remove_if(l.devices.begin(), l.devices.end(),
                                   [&](const LiveDevice& entry) { return entry.device == device; }),
                    l.devices.end());
}

}  // namespace zem_platform
