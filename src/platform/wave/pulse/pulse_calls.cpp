// The table of libpulse calls the PulseAudio path makes, looked up in
// libpulse.so.0 at run time.
#include "wave/pulse/pulse_calls.h"

#include <dlfcn.h>

namespace zem_platform {

namespace {

// libpulse writes its own messages (a runtime directory it cannot make, a
// server it cannot reach) to stderr through the log of libpulsecommon,
// which it brings along. That log's target is the process's, set once here
// to nothing; a host that asks libpulse for a log through its environment
// (PULSE_LOG_SYSLOG, PULSE_LOG_JOURNAL) still gets it there. The calls are
// not in libpulse's headers, and a libpulse without them prints as before.
struct LogTarget;
using ParseLogTarget = LogTarget* (*)(const char* name);
using SetLogTarget = int (*)(LogTarget* target);
using FreeLogTarget = void (*)(LogTarget* target);

void SilenceLibpulse(void* library) {
    const auto parse = reinterpret_cast<ParseLogTarget>(dlsym(library, "pa_log_parse_target"));
    const auto set = reinterpret_cast<SetLogTarget>(dlsym(library, "pa_log_set_target"));
    const auto free = reinterpret_cast<FreeLogTarget>(dlsym(library, "pa_log_target_free"));
    if (parse == nullptr || set == nullptr || free == nullptr) return;
    LogTarget* nowhere = parse("null");
    if (nowhere == nullptr) return;
    set(nowhere);
    free(nowhere);
}

PulseCalls LoadLibpulse() {
    PulseCalls calls;
    // Never unloaded: its threads and atexit handlers may outlive any use.
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return calls;
    SilenceLibpulse(library);
#define ZEM_PULSE_CALL_LOOKUP(field, function) \
  calls.field = reinterpret_cast<decltype(&function)>(dlsym(library, #function));
    ZEM_PULSE_CALLS(ZEM_PULSE_CALL_LOOKUP)
#undef ZEM_PULSE_CALL_LOOKUP
    return calls;
}

}  // namespace

const PulseCalls& LibpulseCalls() {
    static const PulseCalls calls = LoadLibpulse();
    return calls;
}

PulseCalls& pulse() {
    static PulseCalls calls = LibpulseCalls();
    return calls;
}

bool PulseCallsComplete() {
    const PulseCalls& calls = pulse();
#define ZEM_PULSE_CALL_PRESENT(field, function) \
  if (calls.field == nullptr) return false;
    ZEM_PULSE_CALLS(ZEM_PULSE_CALL_PRESENT)
#undef ZEM_PULSE_CALL_PRESENT
    return true;
}

}  // namespace zem_platform
