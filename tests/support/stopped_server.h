// The private sound server a test runs under, by its pid, and that server
// stopped (SIGSTOP) for the life of an object and resumed (SIGCONT) when it
// goes, also when a failed assertion ends the test early.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>

namespace zem_test {

// The pid the server wrappers (tests/with_*_null_sink.sh) export, 0 when
// the test runs under none.
inline pid_t SoundServerPid() {
    const char* server = std::getenv("ZEM_SOUND_SERVER_PID");
    return server == nullptr ? 0 : static_cast<pid_t>(std::atol(server));
}

class StoppedServer {
public:
    explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~StoppedServer() { Resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    void Resume() { kill(pid_, SIGCONT); }

private:
    pid_t pid_;
};

}  // namespace zem_test
