// How this system loads a library and finds its functions: library.cpp on
// Linux, windows/library_win.cpp on Windows.
#pragma once

#include <string>

// The four functions' names as the system's compiler decorates the
// declarations in zem_tamrel.h.
struct ExportNames {
    const char* init;
    const char* play;
    const char* release;
    const char* getVersion;
};
extern const ExportNames kExportNames;

// Loads the library for good (it is never unloaded); null with a reason
// when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& reason);

void* FindSymbol(void* library, const char* name);
