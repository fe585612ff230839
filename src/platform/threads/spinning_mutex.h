// A mutex that spins for a moment before it sleeps, and its scoped lock:
// every lock of the thread and wave layers, annotated for clang's analysis
// (thread_annotations.h).
//
// The host's writes and the feeder meet on a device's lock, and posters and
// the receiver on a thread's queue, for well under a microsecond at a time.
// With a plain mutex the one that comes second goes to sleep in the kernel,
// and the other pays a wake-up call when it lets go; spinning first lets it
// have the lock without either. Use SpinningLock with
// std::condition_variable_any.
#pragma once

#include "thread_annotations.h"

#include <pthread.h>

namespace zem_platform {

class ZEM_CAPABILITY("mutex") SpinningMutex {
public:
    SpinningMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() ZEM_ACQUIRE() { pthread_mutex_lock(&mutex_); }
    bool try_lock() ZEM_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() ZEM_RELEASE() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// Holds a SpinningMutex for its scope; unlock and lock let it go and take it
// again in between (a condition variable's wait does the same).
class ZEM_SCOPED_CAPABILITY SpinningLock {
public:
    explicit SpinningLock(SpinningMutex& mutex) ZEM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~SpinningLock() ZEM_RELEASE() {
        if (locked_) mutex_.unlock();
    }
    SpinningLock(const SpinningLock&) = delete;
    SpinningLock& operator=(const SpinningLock&) = delete;

    void lock() ZEM_ACQUIRE() {
        mutex_.lock();
        locked_ = true;
    }
    void unlock() ZEM_RELEASE() {
        locked_ = false;
        mutex_.unlock();
    }

private:
    SpinningMutex& mutex_;
    bool locked_ = true;
};

}  // namespace zem_platform
