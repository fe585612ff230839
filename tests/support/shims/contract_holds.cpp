#include "shims/contract_holds.h"

#include "platform.h"
#include "fixtures/wait_until.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace {

std::atomic<bool> g_creatorWaits{false};
std::atomic<bool> g_threadRan{false};

// The notifications' hold: armed by the test, taken by the first batch of
// MM_WOM_DONE, released by the test.
struct NotificationHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;     // the next batch of MM_WOM_DONE waits
    bool held = false;      // a batch waits now
    bool released = false;  // it may go on
};
NotificationHold g_notifications;

}  // namespace

namespace zem_test {

CreatorWaitsForThread::CreatorWaitsForThread() { g_creatorWaits = true; }
CreatorWaitsForThread::~CreatorWaitsForThread() { g_creatorWaits = false; }
void CreatorWaitsForThread::Ran() { g_threadRan = true; }

NotificationsHeld::NotificationsHeld() {
    std::lock_guard<std::mutex> lock(g_notifications.mutex);
    g_notifications.armed = true;
    g_notifications.held = false;
    g_notifications.released = false;
}

NotificationsHeld::~NotificationsHeld() {
    Release();
    std::lock_guard<std::mutex> lock(g_notifications.mutex);
    g_notifications.armed = false;
}

bool NotificationsHeld::WaitUntilHeld() {
    return WaitUntil([] {
        std::lock_guard<std::mutex> lock(g_notifications.mutex);
        return g_notifications.held;
    });
}

void NotificationsHeld::Release() {
    {
        std::lock_guard<std::mutex> lock(g_notifications.mutex);
        g_notifications.released = true;
    }
    g_notifications.changed.notify_all();
}

}  // namespace zem_test

extern "C" {

int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    const bool waits = g_creatorWaits;
    if (waits) g_threadRan = false;
    const int failed = __real_pthread_create(thread, attributes, start, argument);
    if (failed == 0 && waits) zem_test::WaitUntil([] { return g_threadRan.load(); });
    return failed;
}

// zem_platform::PostThreadMessages(DWORD, const MSG*, std::size_t), by its
// mangled name: the call a device's thread posts its notifications with.
BOOL __real__ZN12zem_platform18PostThreadMessagesEjPK3MSGm(DWORD threadId, const MSG* messages, std::size_t count);

BOOL __wrap__ZN12zem_platform18PostThreadMessagesEjPK3MSGm(DWORD threadId, const MSG* messages, std::size_t count) {
    if (count > 0 && messages[0].message == MM_WOM_DONE) {
        std::unique_lock<std::mutex> lock(g_notifications.mutex);
        if (g_notifications.armed && !g_notifications.held) {
            g_notifications.held = true;
            g_notifications.changed.wait(lock, [] { return g_notifications.released; });
        }
    }
    return __real__ZN12zem_platform18PostThreadMessagesEjPK3MSGm(threadId, messages, count);
}

}  // extern "C"
