// Loading the library on Linux: dlopen and dlsym.
#include "library.h"

#include "library_system.h"

#include <cstdlib>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr const char* kLibraryFile = "libzem_tamrel.so";

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string& reason) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) reason = dlerror();
    return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

// Also where the loader found a library named by its SONAME; the file
// itself, not the link it went through.
std::string LoadedFile(void*, const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    char* file = realpath(info.dli_fname, nullptr);
    if (file == nullptr) return info.dli_fname;
    const std::string path = file;
    std::free(file);
    return path;
}

std::string DefaultLibraryPath() {
    const std::string executable = ExecutablePath();
    const std::size_t slash = executable.find_last_of('/');
    if (slash == std::string::npos) return kLibraryFile;
    const std::string beside = executable.substr(0, slash + 1) + kLibraryFile;
    // An installed zem-play has no copy beside it: the loader then finds the
    // installed library by its SONAME, through zem-play's RUNPATH first.
    if (access(beside.c_str(), F_OK) != 0) return ZEM_TAMREL_SONAME;
    return beside;
}
