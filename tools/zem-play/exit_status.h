// zem-play's exit statuses, the same on every system.
#pragma once

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;         // a file did not play, or no library or no output device
constexpr int kExitUsage = 2;          // the command line is not usable
constexpr int kExitInterrupted = 130;  // Ctrl-C
constexpr int kExitTerminated = 143;   // SIGTERM
