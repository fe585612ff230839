// Threads, thread message queues and events with the Windows names and
// contract, built on POSIX threads.
//
// Every thread created by CreateThread has its message queue from creation,
// so a message posted before its first wait is held. Any other thread gets a
// queue and an identifier the first time it asks for either. Identifiers are
// never reused within a process.
#pragma once

#include "win_types.h"

#include <type_traits>

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using LPCWSTR = const wchar_t*;
using PCWSTR = const wchar_t*;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr UINT WM_QUIT = 0x0012;
constexpr DWORD STILL_ACTIVE = 259;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

extern "C" {

// Starts routine(parameter) on a new thread and returns its handle, or null.
// The identifier is stored through threadId before the thread runs. Only
// creationFlags 0 (run at once) is supported.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// Appends a message to the thread's queue. FALSE when no such thread lives.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Blocks until the calling thread's queue holds a message and removes it.
// Returns 0 for WM_QUIT, -1 for a null record, 1 otherwise. Message filters
// are not supported: messages always come out in the order posted.
BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);

// Looks at the calling thread's queue without waiting; with PM_REMOVE it
// takes the message out. Returns FALSE when the queue is empty.
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

// STILL_ACTIVE while the thread runs, its exit code once it has ended.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

void Sleep(DWORD milliseconds);

// POSIX has no safe forced end of a thread, so this one is cooperative: from
// its return on, the thread reads as ended with exitCode and can no longer be
// posted to, and the thread itself never returns from a guarded layer call
// (RunLayerCall) again. A thread waiting in GetMessageA, Sleep or
// WaitForSingleObject is woken; one inside a wave call leaves once the
// call's own work is done. Either way it leaves from inside the layer back
// to its start and ends there, without unwinding: code that runs on a
// created thread must keep no object with a non-trivial destructor alive
// across its layer calls.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// An event, set by SetEvent and cleared by ResetEvent (manualReset) or by
// the wait it releases (auto-reset). Unnamed events only: name must be null.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event to be set: WAIT_OBJECT_0, WAIT_TIMEOUT after
// milliseconds (INFINITE: never), WAIT_FAILED for anything but an event.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);

// Gives a thread or event handle back. A thread itself is not affected.
BOOL CloseHandle(HANDLE handle);

DWORD GetCurrentThreadId();

// A handle that stands for the calling thread wherever it is used; it is
// not opened, so it needs no closing. Only SetThreadDescription takes it.
HANDLE GetCurrentThread();

// Names the calling thread, given as GetCurrentThread(), where Linux shows
// it (ps, top, a debugger): its first 15 characters, each outside ASCII as
// '?'. E_INVALIDARG for any other handle or no description. A created
// thread that names nothing carries the name of the thread that created it.
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);

}  // extern "C"

namespace zem_platform {

// True on a created thread that TerminateThread has ended, so that a layer
// call can undo work whose result nobody will receive.
bool CallerIsTerminated();

// True on a thread CreateThread started, the only kind TerminateThread can
// end: a wait that lasts until its caller is ended must be on one.
bool CallerCanBeTerminated();

// Ends the calling thread here, back at its start, if TerminateThread was
// called on it. Only RunLayerCall calls it.
void LeaveIfTerminated();

// The one guard of the forced end. Every layer call that a thread ended by
// TerminateThread may be in, or may go on to, runs its body through it: the
// waits (GetMessageA, Sleep, WaitForSingleObject), the calls a thread makes
// on its way into its work and out of it (SetThreadDescription,
// PeekMessageA, SetEvent) and the wave calls. Such a caller leaves before
// the body runs or, once the body has returned and its locals are gone,
// after it. So no forced end crosses a live object of the layer; the body
// itself never leaves early. Only the body's result, which needs no
// destructor, and the body, which captures by reference, are held across
// the second check.
//
// The other calls are not guarded. PostThreadMessageA is made inside the
// wave calls' bodies (a device's MM_WOM_OPEN and MM_WOM_CLOSE), where
// leaving would skip the body's destructors. The rest start, look at, end or
// give back threads and handles; a terminated caller of one gets back to its
// code, and its next guarded call ends it.
template <typename Body>
auto RunLayerCall(Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    static_assert(std::is_trivially_destructible<std::remove_reference_t<Body>>::value,
                  "a forced end would skip the body's destructor");
    LeaveIfTerminated();
    if constexpr (std::is_void<Result>::value) {
        body();
        LeaveIfTerminated();
    } else {
        static_assert(std::is_trivially_destructible<Result>::value, "a forced end would skip the result's destructor");
        const Result result = body();
        LeaveIfTerminated();
        return result;
    }
}

// Copies size bytes from source to destination, the calling thread's own
// memory, unless TerminateThread has ended the thread; TerminateThread waits
// for a copy in progress, so once it has returned nothing more is written
// for that thread. False, with nothing copied, for a terminated thread.
bool CopyForLiveCaller(void* destination, const void* source, std::size_t size);

// PostThreadMessageA for count messages at once: they are appended behind
// the thread's queue in order, and a receiver that sleeps wakes once.
BOOL PostThreadMessages(DWORD threadId, const MSG* messages, std::size_t count);

}  // namespace zem_platform
