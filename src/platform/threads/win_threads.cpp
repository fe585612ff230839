// Windows threads, thread message queues and events on POSIX threads.
//
// Each thread known to the layer has a record: its identifier, its message
// queue and its status. Created threads run through a start routine that
// keeps a jump point, so a thread ended by TerminateThread can leave a
// layer call (RunLayerCall) and end at its own start without unwinding.
// TerminateThread wakes the thread wherever the layer has it wait: for a
// message, in Sleep, or for an event.
#include "threads/win_threads.h"

#include "thread_annotations.h"
#include "threads/spinning_mutex.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using zem_platform::SpinningLock;
using zem_platform::SpinningMutex;

struct Event {
    Event(bool manualReset, bool initiallySet) : manualReset(manualReset), set(initiallySet) {}

    SpinningMutex mutex;
    std::condition_variable_any changed;  // set, or a waiter's thread terminated
    const bool manualReset;
    bool set ZEM_GUARDED_BY(mutex);
};

struct ThreadRecord {
    // Filled in before anyone but its creator has the record.
    DWORD id = 0;
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    bool createdByLayer = false;
    std::jmp_buf startPoint;  // the thread's own

    SpinningMutex mutex;
    // Wakes the thread from GetMessageA (a post, TerminateThread) and from
    // Sleep (TerminateThread).
    std::condition_variable_any woken;
    std::vector<MSG> queue ZEM_GUARDED_BY(mutex);  // posted and not yet taken by the thread
    bool waiting ZEM_GUARDED_BY(mutex) = false;    // blocked in GetMessageA on an empty queue
    // The event the thread waits for in WaitForSingleObject, so that
    // TerminateThread can wake it.
    std::shared_ptr<Event> waitingFor ZEM_GUARDED_BY(mutex);
    // The thread's own: messages taken from queue in one go and handed out
    // in order without the lock, so a receiver busy with a burst and its
    // posters seldom meet on the lock.
    std::vector<MSG> taken;
    size_t nextTaken = 0;
    bool ended ZEM_GUARDED_BY(mutex) = false;  // the status reads ended; no more posts
    // TerminateThread: leave at the next layer call. Atomic, because every
    // layer call of the thread reads it, and so do the waits for an event.
    std::atomic<bool> terminated{false};
    DWORD exitCode ZEM_GUARDED_BY(mutex) = STILL_ACTIVE;
};

// GetCurrentThread's handle, which points at nothing (Windows' value).
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// What a HANDLE of the layer points at: a thread or an event.
struct LayerHandle {
    std::shared_ptr<ThreadRecord> thread;
    std::shared_ptr<Event> event;
};

// Live threads by identifier, and open handles. Never destroyed, so threads
// still running at process exit can use it after static destruction; so
// are the records and events that open handles keep.
struct Registry {
    SpinningMutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadRecord>> threads ZEM_GUARDED_BY(mutex);
    std::unordered_set<LayerHandle*> handles ZEM_GUARDED_BY(mutex);
    DWORD lastId ZEM_GUARDED_BY(mutex) = 0;
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

std::shared_ptr<ThreadRecord> NewRecord() {
    auto record = std::make_shared<ThreadRecord>();
    Registry& r = registry();
    SpinningLock lock(r.mutex);
    record->id = ++r.lastId;
    r.threads.emplace(record->id, record);
    return record;
}

// Marks the thread ended (unless TerminateThread already did) and removes it
// from the identifier table, so posts to it fail from now on.
void MarkEnded(ThreadRecord& record, DWORD exitCode) {
    {
        SpinningLock lock(record.mutex);
        if (!record.ended) {
            record.ended = true;
            record.exitCode = exitCode;
        }
        record.queue.clear();
    }
    Registry& r = registry();
    SpinningLock lock(r.mutex);
    r.threads.erase(record.id);
}

// The calling thread's record; a thread the layer did not create gets one on
// first use, which ends with the thread.
struct CurrentThread {
    std::shared_ptr<ThreadRecord> record;
    ~CurrentThread() {
        if (record && !record->createdByLayer) MarkEnded(*record, 0);
    }
};
thread_local CurrentThread t_current;

ThreadRecord* Current() {
    if (!t_current.record) {
        try {
            t_current.record = NewRecord();
        } catch (...) {
            return nullptr;
        }
    }
    return t_current.record.get();
}

std::shared_ptr<ThreadRecord> FindThread(DWORD id) {
    Registry& r = registry();
    SpinningLock lock(r.mutex);
    auto it = r.threads.find(id);
    return it == r.threads.end() ? nullptr : it->second;
}

// What an open handle points at; empty for a handle that is not open.
LayerHandle LookUpHandle(HANDLE handle) {
    Registry& r = registry();
    SpinningLock lock(r.mutex);
    auto* h = static_cast<LayerHandle*>(handle);
    return r.handles.count(h) ? *h : LayerHandle{};
}

std::shared_ptr<ThreadRecord> FromHandle(HANDLE handle) { return LookUpHandle(handle).thread; }
std::shared_ptr<Event> EventFromHandle(HANDLE handle) { return LookUpHandle(handle).event; }

HANDLE AddHandle(std::unique_ptr<LayerHandle> handle) {
    Registry& r = registry();
    SpinningLock lock(r.mutex);
    r.handles.insert(handle.get());
    return handle.release();
}

void* RunCreatedThread(void* argument) {
    auto* owned = static_cast<std::shared_ptr<ThreadRecord>*>(argument);
    t_current.record = std::move(*owned);
    delete owned;
    ThreadRecord* self = t_current.record.get();
    DWORD exitCode = 0;
    if (setjmp(self->startPoint) == 0) {
        exitCode = self->routine(self->parameter);
    }
    // Reached by a normal return or by the jump of a terminated thread, whose
    // exit code TerminateThread has already set.
    MarkEnded(*self, exitCode);
    return nullptr;
}

// Moves what has been posted to the thread's own list, waiting for a post
// first when asked to. Only the thread itself calls this.
void TakePosted(ThreadRecord& self, bool wait) {
    if (self.nextTaken < self.taken.size()) return;
    self.taken.clear();
    self.nextTaken = 0;
    SpinningLock lock(self.mutex);
    while (wait && !self.terminated && self.queue.empty()) {
        self.waiting = true;
        self.woken.wait(lock);
        self.waiting = false;
    }
    self.taken.swap(self.queue);
}

// Waits for a message; false when the thread was terminated meanwhile.
bool WaitForMessage(ThreadRecord& self, MSG& message) {
    TakePosted(self, true);
    if (self.terminated) return false;
    message = self.taken[self.nextTaken++];
    return true;
}

// The calling thread's record if TerminateThread can end it, else null.
ThreadRecord* TerminableCaller() {
    ThreadRecord* self = t_current.record.get();
    return self != nullptr && self->createdByLayer ? self : nullptr;
}

// Sleeps for the time given, or on a created thread until TerminateThread
// ends it, whichever comes first.
void SleepUnlessTerminated(DWORD milliseconds) {
    ThreadRecord* self = TerminableCaller();
    if (self == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    const auto wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    SpinningLock lock(self->mutex);
    while (!self->terminated && self->woken.wait_until(lock, wakeAt) == std::cv_status::no_timeout) {
    }
}

// Waits for the event to be set, or on a created thread until TerminateThread
// ends it. A terminated waiter takes nothing from an auto-reset event.
DWORD WaitForEvent(HANDLE handle, DWORD milliseconds) {
    std::shared_ptr<Event> event = EventFromHandle(handle);
    if (!event) return WAIT_FAILED;
    ThreadRecord* self = TerminableCaller();
    if (self != nullptr) {
        SpinningLock lock(self->mutex);
        self->waitingFor = event;
    }
    const auto ended = [&] { return self != nullptr && self->terminated; };
    const auto wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool signalled = false;
    {
        SpinningLock lock(event->mutex);
        while (!event->set && !ended()) {
            if (milliseconds == INFINITE) {
                event->changed.wait(lock);
            } else if (event->changed.wait_until(lock, wakeAt) == std::cv_status::timeout) {
                break;
            }
        }
        signalled = event->set && !ended();
        if (signalled && !event->manualReset) event->set = false;
    }
    if (self != nullptr) {
        SpinningLock lock(self->mutex);
        self->waitingFor.reset();
    }
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace

namespace zem_platform {

bool CallerIsTerminated() {
    ThreadRecord* self = TerminableCaller();
    return self != nullptr && self->terminated;
}

bool CallerCanBeTerminated() { return TerminableCaller() != nullptr; }

void LeaveIfTerminated() {
    if (CallerIsTerminated()) std::longjmp(t_current.record->startPoint, 1);
}

bool CopyForLiveCaller(void* destination, const void* source, std::size_t size) {
    ThreadRecord* self = t_current.record.get();
    if (self == nullptr || !self->createdByLayer) {
        std::memcpy(destination, source, size);
        return true;
    }
    SpinningLock lock(self->mutex);
    if (self->terminated) return false;
    std::memcpy(destination, source, size);
    return true;
}

BOOL PostThreadMessages(DWORD threadId, const MSG* messages, std::size_t count) {
    try {
        std::shared_ptr<ThreadRecord> target = FindThread(threadId);
        if (!target) return FALSE;
        SpinningLock lock(target->mutex);
        if (target->ended) return FALSE;
        target->queue.insert(target->queue.end(), messages, messages + count);
        // Only a receiver that sleeps needs waking, and once the lock is
        // given up it can take the messages at once; the first post wakes it.
        const bool wake = target->waiting;
        target->waiting = false;
        lock.unlock();
        if (wake) target->woken.notify_one();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace zem_platform

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (routine == nullptr || creationFlags != 0) return nullptr;
    try {
        std::shared_ptr<ThreadRecord> record = NewRecord();
        record->routine = routine;
        record->parameter = parameter;
        record->createdByLayer = true;
        if (threadId != nullptr) *threadId = record->id;

        auto handle = std::make_unique<LayerHandle>(LayerHandle{record, nullptr});
        auto startArgument = std::make_unique<std::shared_ptr<ThreadRecord>>(record);

        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
        pthread_t thread;
        const int failed = pthread_create(&thread, &attributes, &RunCreatedThread, startArgument.get());
        pthread_attr_destroy(&attributes);
        if (failed) {
            MarkEnded(*record, 0);
            return nullptr;
        }
        startArgument.release();  // now owned by the new thread
        return AddHandle(std::move(handle));
    } catch (...) {
        return nullptr;
    }
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG posted{};
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    return zem_platform::PostThreadMessages(threadId, &posted, 1);
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
    return zem_platform::RunLayerCall([&]() -> BOOL {
        ThreadRecord* self = Current();
        if (message == nullptr || self == nullptr) return -1;
        if (!WaitForMessage(*self, *message)) return -1;  // terminated: the caller never sees it
        return message->message == WM_QUIT ? FALSE : TRUE;
    });
}

// Guarded, because a thread makes it on its way into its own work: one
// ended meanwhile would find its queue empty and go on as if it lived.
BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT removeFlags) {
    return zem_platform::RunLayerCall([&]() -> BOOL {
        ThreadRecord* self = Current();
        if (message == nullptr || self == nullptr) return FALSE;
        TakePosted(*self, false);
        if (self->nextTaken == self->taken.size()) return FALSE;
        *message = self->taken[self->nextTaken];
        if (removeFlags & PM_REMOVE) ++self->nextTaken;
        return TRUE;
    });
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    std::shared_ptr<ThreadRecord> record = FromHandle(thread);
    if (!record || exitCode == nullptr) return FALSE;
    SpinningLock lock(record->mutex);
    *exitCode = record->ended ? record->exitCode : STILL_ACTIVE;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    zem_platform::RunLayerCall([&] { SleepUnlessTerminated(milliseconds); });
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    std::shared_ptr<ThreadRecord> record = FromHandle(thread);
    if (!record) return FALSE;
    std::shared_ptr<Event> waitingFor;
    {
        SpinningLock lock(record->mutex);
        if (!record->ended) {
            record->ended = true;
            record->terminated = true;
            record->exitCode = exitCode;
            record->queue.clear();
            record->woken.notify_all();
            waitingFor = record->waitingFor;
        }
    }
    if (waitingFor) {
        // Taken and given back, so the waiter is either still to check
        // terminated or already waiting to be notified.
        { SpinningLock lock(waitingFor->mutex); }
        waitingFor->changed.notify_all();
    }
    {
        Registry& r = registry();
        SpinningLock lock(r.mutex);
        r.threads.erase(record->id);
    }
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr) return nullptr;
    try {
        auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
        return AddHandle(std::make_unique<LayerHandle>(LayerHandle{nullptr, std::move(event)}));
    } catch (...) {
        return nullptr;
    }
}

// Guarded, because a thread ended meanwhile would otherwise still signal,
// and the event may by then be reset and waited on for a later reason (a
// new worker's open, say).
BOOL SetEvent(HANDLE handle) {
    return zem_platform::RunLayerCall([&]() -> BOOL {
        std::shared_ptr<Event> event = EventFromHandle(handle);
        if (!event) return FALSE;
        {
            SpinningLock lock(event->mutex);
            event->set = true;
        }
        event->changed.notify_all();
        return TRUE;
    });
}

BOOL ResetEvent(HANDLE handle) {
    std::shared_ptr<Event> event = EventFromHandle(handle);
    if (!event) return FALSE;
    SpinningLock lock(event->mutex);
    event->set = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return zem_platform::RunLayerCall([&] { return WaitForEvent(handle, milliseconds); });
}

BOOL CloseHandle(HANDLE handle) {
    auto* h = static_cast<LayerHandle*>(handle);
    {
        Registry& r = registry();
        SpinningLock lock(r.mutex);
        if (r.handles.erase(h) == 0) return FALSE;
    }
    delete h;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    ThreadRecord* self = Current();
    return self ? self->id : 0;
}

HANDLE GetCurrentThread() { return kCurrentThread; }

// Guarded, as a call a thread makes on its way into its work.
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
    return zem_platform::RunLayerCall([&]() -> HRESULT {
        if (thread != kCurrentThread || description == nullptr) return E_INVALIDARG;
        char name[16] = {};  // Linux's longest, the terminator included
        for (std::size_t i = 0; i + 1 < sizeof name && description[i] != L'\0'; ++i) {
            const wchar_t c = description[i];
            name[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        pthread_setname_np(pthread_self(), name);
        return S_OK;
    });
}

}  // extern "C"
