// The one header the engine includes for the operating-system services it
// uses: Windows threads, thread message queues and wave output.
//
// On Windows these are the platform's own headers. Elsewhere the project
// provides the same names itself, on POSIX threads and ALSA.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <mmsystem.h>
// Windows 10, version 1607 on; Debian 12's MinGW-w64 headers lack it.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
#else
#  include "win_types.h"
#  include "threads/win_threads.h"
#  include "wave/core/win_wave.h"
#endif
