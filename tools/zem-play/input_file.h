// Opening a named file to read its bytes: posix/input_file_posix.cpp on
// Linux, windows/input_file_win.cpp (by the wide name) on Windows.
#pragma once

#include <cstdio>
#include <string>

// The file opened to be read as bytes, from its UTF-8 name; null with the
// system's reason when it cannot be.
std::FILE* OpenInputFile(const std::string& path, std::string& reason);
