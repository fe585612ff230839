// How this system loads a library and finds its functions: posix/library_posix.cpp on
// Linux, windows/library_win.cpp on Windows.
#pragma once

#include <string>

// Loads the library for good (it is never unloaded); null with a reason
// when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& reason);

void* FindSymbol(void* library, const char* name);

// The file the system loaded the library from, whose symbol this is; empty
// when it cannot tell.
std::string LoadedFile(void* library, const void* symbol);
