// Two holds for the contract tests on Linux, each making the layer show,
// every time, an order that the system gives only now and then and that the
// layer's callers must survive. A test program gets them by linking
// zem_contract_holds, which links it with --wrap for the two calls held:
// pthread_create, and the layer's zem_platform::PostThreadMessages.
#pragma once

namespace zem_test {

// While one lives, a thread that CreateThread starts runs before
// CreateThread goes on: the start returns to the layer only once the thread
// has called Ran(), which it does first thing.
class CreatorWaitsForThread {
public:
    CreatorWaitsForThread();
    ~CreatorWaitsForThread();
    CreatorWaitsForThread(const CreatorWaitsForThread&) = delete;
    CreatorWaitsForThread& operator=(const CreatorWaitsForThread&) = delete;

    static void Ran();
};

// While one lives, the first MM_WOM_DONE notifications a device posts wait,
// on the device's thread, until Release (or the object's end): the blocks
// are done and their notifications owed.
class NotificationsHeld {
public:
    NotificationsHeld();
    ~NotificationsHeld();
    NotificationsHeld(const NotificationsHeld&) = delete;
    NotificationsHeld& operator=(const NotificationsHeld&) = delete;

    // Waits, bounded, until notifications are held; false if none came.
    bool WaitUntilHeld();
    void Release();
};

}  // namespace zem_test
