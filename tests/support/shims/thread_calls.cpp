/*
 * Stands between the program and four thread calls: the linker's --wrap sends each call to its
 * __wrap_ function, which reaches the wrapped one through __real_. Polls, pauses and terminations
 * are noted in one list under a mutex, which a test empties to check their order. Two atomics let
 * the test step in, with an action for the next pause and a switch that fails thread creation.
 */
#include "shims/thread_calls.h"

#include "platform.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::atomic<void (*)()> g_atNextPause{nullptr};
std::atomic<bool> g_creationFails{false};

void Note(const char* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.emplace_back(call);
}
}  // namespace

namespace zem_test {
std::vector<std::string> TakeStopCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> taken;
    // The swap leaves the list empty, so the next take holds only later calls.
    taken.swap(g_calls);
    return taken;
}

void AtNextPause(void (*action)()) { g_atNextPause = action; }

ThreadCreationFails::ThreadCreationFails() { g_creationFails = true; }
ThreadCreationFails::~ThreadCreationFails() { g_creationFails = false; }
}  // namespace zem_test

extern "C" {
HANDLE __real_CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL __real_GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
void __real_Sleep(DWORD milliseconds);
BOOL __real_TerminateThread(HANDLE thread, DWORD exitCode);

HANDLE __wrap_CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    // Returns before threadId is written.
    if (g_creationFails) return nullptr;
    return __real_CreateThread(attributes, stackSize, routine, parameter, creationFlags, threadId);
}
BOOL __wrap_GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    Note("poll");
    return __real_GetExitCodeThread(thread, exitCode);
}
void __wrap_Sleep(DWORD milliseconds) {
    Note("pause");
    // The exchange clears the action before running it, so a pause made inside it can't run it
    // again. Note has released the mutex by then, so the action may call TakeStopCalls.
    if (void (*action)() = g_atNextPause.exchange(nullptr)) action();
    __real_Sleep(milliseconds);
}
BOOL __wrap_TerminateThread(HANDLE thread, DWORD exitCode) {
    Note("terminate");
    return __real_TerminateThread(thread, exitCode);
}
}
