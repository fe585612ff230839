#include "console.h"

#include "exit_status.h"
#include "text_win.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

namespace {

std::atomic<bool>* g_stop = nullptr;

// The system calls it on a thread of its own; returning TRUE keeps the
// process running.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_stop->exchange(true)) std::_Exit(kExitInterrupted);
    return TRUE;
}

HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// A console, not a file, a pipe or the NUL device (which _isatty counts).
bool IsConsole(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

}  // namespace

// The wide command line, so names outside the ANSI code page come through.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void CatchStopRequests(std::atomic<bool>& stop) {
    g_stop = &stop;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

int StopExitStatus() { return kExitInterrupted; }

bool StderrIsTerminal() { return IsConsole(stderr); }

int StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool StdinIsTerminal() { return IsConsole(stdin); }

void SetStdinBinary() { _setmode(_fileno(stdin), _O_BINARY); }

void WriteText(std::FILE* stream, const std::string& text) {
    if (IsConsole(stream)) {
        const std::wstring wide = Widen(text);
        DWORD written = 0;
        WriteConsoleW(StreamHandle(stream), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
