/*
 * Notes each wrapped poll, pause and terminate in g_calls before passing it on, so the list holds
 * the order in which the calls began, whichever thread made them.
 */
#include "stop_calls.h"

#include "platform.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::atomic<void (*)()> g_atNextPause{nullptr};

void Note(const char* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.emplace_back(call);
}
}  // namespace

namespace zem_test {
std::vector<std::string> TakeStopCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> taken;
    taken.swap(g_calls);
    return taken;
}

void AtNextPause(void (*action)()) { g_atNextPause = action; }
}  // namespace zem_test

extern "C" {
BOOL __real_GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
void __real_Sleep(DWORD milliseconds);
BOOL __real_TerminateThread(HANDLE thread, DWORD exitCode);

BOOL __wrap_GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    Note("poll");
    return __real_GetExitCodeThread(thread, exitCode);
}
void __wrap_Sleep(DWORD milliseconds) {
    Note("pause");
    // Swapping in null first makes the action run once even if two threads pause together. Note
    // has already released g_mutex, so the action may call TakeStopCalls.
    if (void (*action)() = g_atNextPause.exchange(nullptr)) action();
    __real_Sleep(milliseconds);
}
BOOL __wrap_TerminateThread(HANDLE thread, DWORD exitCode) {
    Note("terminate");
    return __real_TerminateThread(thread, exitCode);
}
}
