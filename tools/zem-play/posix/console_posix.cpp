/*
 * Turns SIGINT and SIGTERM into a flag for the program to poll and an exit status, beside terminal
 * queries and flushed text output.
 */
#include "console.h"

#include "exit_status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

std::atomic<bool>* g_stop = nullptr;
volatile std::sig_atomic_t g_stopStatus = kExitInterrupted;

// The first signal only sets the flag, so the program can wind down; a second finds it already
// true and exits at once, running no destructors.
extern "C" void OnStopRequest(int signal) {
    const bool again = g_stop->exchange(true);
    if (!again) g_stopStatus = signal == SIGTERM ? kExitTerminated : kExitInterrupted;
    if (again) std::_Exit(g_stopStatus);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void CatchStopRequests(std::atomic<bool>& stop) {
    // Set before the handlers are installed, since OnStopRequest dereferences it unchecked.
    g_stop = &stop;
    // Without SA_RESTART, so a read from a quiet pipe returns on Ctrl-C.
    // Each blocks the other, so the first one's status stands.
    struct sigaction action {};
    action.sa_handler = OnStopRequest;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopExitStatus() { return g_stopStatus; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// Zero when the ioctl fails, as it does when stderr is no terminal.
int StderrColumns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// POSIX streams do not tell text from binary, so nothing needs switching.
void SetStdinBinary() {}

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
