// The link-time shims of the thread layer's calls that the engine's start
// and stop make. GetExitCodeThread ("poll"), Sleep ("pause") and
// TerminateThread ("terminate") are recorded in order, then passed on to the
// real thread layer; CreateThread is passed on unless a test makes it fail.
// A test program gets them by linking zem_thread_call_shims, which links it
// with --wrap for these four.
#pragma once

#include <string>
#include <vector>

namespace zem_test {

std::vector<std::string> TakeStopCalls();

// Runs action once, at the next pause, before it sleeps.
void AtNextPause(void (*action)());

// While one lives, CreateThread fails as when no thread can be had: it
// returns null and starts nothing.
class ThreadCreationFails {
public:
    ThreadCreationFails();
    ~ThreadCreationFails();
    ThreadCreationFails(const ThreadCreationFails&) = delete;
    ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;
};

}  // namespace zem_test
