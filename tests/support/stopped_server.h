// A sound server stopped (SIGSTOP, by its pid) for the life of the object,
// and resumed (SIGCONT) when it goes, also when a failed assertion ends the
// test early.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace zem_test {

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
