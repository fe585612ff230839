#include "wave/core/exit_play_out.h"

#include "thread_annotations.h"
#include "threads/spinning_mutex.h"
#include "wave/core/wave_device.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <vector>

namespace zem_platform {

namespace {

// Never destroyed: the exit handler runs alongside static destruction.
struct LiveDevices {
    SpinningMutex mutex;
    std::vector<std::weak_ptr<WaveDevice>> devices ZEM_GUARDED_BY(mutex);
    int opensUnderWay ZEM_GUARDED_BY(mutex) = 0;
    bool handlerRegistered ZEM_GUARDED_BY(mutex) = false;
    std::condition_variable_any opensEnded;  // opensUnderWay reached 0
};

LiveDevices& live() {
    static LiveDevices* const instance = new LiveDevices;
    return *instance;
}

// The process that registered the exit handler, written once before it
// does; a forked child inherits the handler, not the feeders.
pid_t g_handlerOwner = 0;

void PlayOutAtExit() {
    // Before any lock: in a forked child a lock may be held by a thread
    // that did not come along.
    if (getpid() != g_handlerOwner) return;
    std::vector<std::shared_ptr<WaveDevice>> devices;
    {
        LiveDevices& l = live();
        SpinningLock lock(l.mutex);
        const auto giveUpAt = std::chrono::steady_clock::now() + kExitWaitForOpens;
        while (l.opensUnderWay > 0 && l.opensEnded.wait_until(lock, giveUpAt) == std::cv_status::no_timeout) {
        }
        for (const std::weak_ptr<WaveDevice>& entry : l.devices) {
            if (std::shared_ptr<WaveDevice> device = entry.lock()) devices.push_back(std::move(device));
        }
    }
    for (const std::shared_ptr<WaveDevice>& device : devices) device->BeginExitPlayOut();
    for (const std::shared_ptr<WaveDevice>& device : devices) device->WaitForExitPlayOut();
}

// At the first open, so that handlers registered before it (the host's,
// the library's own statics) run after it.
void RegisterHandlerOnce(LiveDevices& l) ZEM_REQUIRES(l.mutex) {
    if (l.handlerRegistered) return;
    l.handlerRegistered = true;
    g_handlerOwner = getpid();
    std::atexit(&PlayOutAtExit);
}

}  // namespace

void TrackForExit(const std::shared_ptr<WaveDevice>& device) {
    LiveDevices& l = live();
    SpinningLock lock(l.mutex);
    // A device lives until its path's thread has ended.
    l.devices.erase(std::remove_if(l.devices.begin(), l.devices.end(),
                                   [](const std::weak_ptr<WaveDevice>& d) { return d.expired(); }),
                    l.devices.end());
    l.devices.push_back(device);
}

OpenUnderWay::OpenUnderWay() {
    LiveDevices& l = live();
    SpinningLock lock(l.mutex);
    RegisterHandlerOnce(l);
    ++l.opensUnderWay;
}

OpenUnderWay::~OpenUnderWay() {
    LiveDevices& l = live();
    SpinningLock lock(l.mutex);
    if (--l.opensUnderWay == 0) l.opensEnded.notify_all();
}

}  // namespace zem_platform
