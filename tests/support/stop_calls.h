// The link-time shims of the thread layer's calls that the engine's stop
// makes: GetExitCodeThread ("poll"), Sleep ("pause") and TerminateThread
// ("terminate") are recorded in order, then passed on to the real thread
// layer. A test program gets them by linking zem_stop_call_shims, which
// links it with --wrap for these three.
#pragma once

#include <string>
#include <vector>

namespace zem_test {

std::vector<std::string> TakeStopCalls();

// Runs action once, at the next pause, before it sleeps.
void AtNextPause(void (*action)());

}  // namespace zem_test
