// What zem-play needs from the terminal or console it runs in: its command
// line, Ctrl-C, and its standard streams. posix/console_posix.cpp on Linux,
// windows/console_win.cpp on Windows.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

// The arguments after the program's name, in UTF-8 on Windows.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The first Ctrl-C (or SIGTERM, where there is one) sets stop; a second
// one ends the process at once with StopExitStatus().
void CatchStopRequests(std::atomic<bool>& stop);

// What the player exits with once stopped: kExitInterrupted after Ctrl-C,
// kExitTerminated after SIGTERM.
int StopExitStatus();

bool StderrIsTerminal();
// The width of the terminal or console stderr shows on, in columns; 0 when
// it is none or does not say.
int StderrColumns();
bool StdinIsTerminal();

// Standard input as bytes, untranslated.
void SetStdinBinary();

// Writes UTF-8 text to stdout or stderr so that it shows right on a console.
void WriteText(std::FILE* stream, const std::string& text);
