#include "console.h"

#include "exit_status.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool>* g_stop = nullptr;

extern "C" void OnInterrupt(int) {
    if (g_stop->exchange(true)) std::_Exit(kExitInterrupted);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void CatchInterrupt(std::atomic<bool>& stop) {
    g_stop = &stop;
    // Without SA_RESTART, so a read from a quiet pipe returns on Ctrl-C.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

void SetStdinBinary() {}

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
