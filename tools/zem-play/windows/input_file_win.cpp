#include "input_file.h"

#include "text_win.h"

#include <cerrno>
#include <cstring>

// By the wide name, so names outside the ANSI code page open.
std::FILE* OpenInputFile(const std::string& path, std::string& reason) {
    std::FILE* file = _wfopen(Widen(path).c_str(), L"rb");
    if (file == nullptr) reason = std::strerror(errno);
    return file;
}
