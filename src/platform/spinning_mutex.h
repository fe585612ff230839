// A mutex that spins for a moment before it sleeps.
//
// The host's writes and the feeder meet on a device's lock for well under a
// microsecond at a time. With a plain mutex the one that comes second goes
// to sleep in the kernel, and the other pays a wake-up call when it lets go;
// spinning first lets it have the lock without either. Use it with
// std::unique_lock and std::condition_variable_any.
#pragma once

#include <pthread.h>

namespace zem_platform {

class SpinningMutex {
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

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace zem_platform
