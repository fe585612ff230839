/*
 * Works out which zem_tamrel library file to load and turns its decorated symbols into callable
 * pointers, with the system differences held in constants and small wrappers chosen by _WIN32.
 * DefaultLibraryPath starts from the running executable's own path; LoadLibraryFunctions opens
 * whatever path it is given and looks up each function in turn. Failures come back as false with a
 * text. The handle is dropped after the lookups and nothing here closes it, so the pointers stay
 * valid while the process runs.
 */
#include "library.h"

#include <vector>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Decorated as the Windows compiler spells the declarations in zem_tamrel.h.
constexpr const char* kInitName = "?zem_tamrel_init@@YAHIII@Z";
// The parameter types are part of the name: PEBE is a 64-bit pointer to const unsigned char and _K
// an unsigned 64-bit integer, so this spelling fits 64-bit builds.
constexpr const char* kPlayName = "?zem_tamrel_play@@YAXPEBE_K@Z";
constexpr const char* kReleaseName = "?zem_tamrel_release@@YAXXZ";
constexpr const char* kVersionName = "?zem_tamrel_get_version@@YAPEBDXZ";
constexpr const char* kLibraryFile = "zem_tamrel.dll";
constexpr char kPathSeparator = '\\';
#else
// The number counts the letters of the function name and the rest codes the parameters: 15 for
// zem_tamrel_init, then jjj for three unsigned ints. A changed signature changes the name, and the
// lookup then fails.
constexpr const char* kInitName = "_Z15zem_tamrel_initjjj";
constexpr const char* kPlayName = "_Z15zem_tamrel_playPKhm";
constexpr const char* kReleaseName = "_Z18zem_tamrel_releasev";
constexpr const char* kVersionName = "_Z22zem_tamrel_get_versionv";
constexpr const char* kLibraryFile = "libzem_tamrel.so";
constexpr char kPathSeparator = '/';
#endif

// Empty when the system gives no path or when it may have been cut: a result that fills all 4096
// bytes counts as truncated.
std::string ExecutablePath() {
    std::vector<char> buffer(4096);
#ifdef _WIN32
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
#else
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
#endif
    // Built from the length because readlink writes no terminating zero.
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

#ifdef _WIN32
using Handle = HMODULE;
Handle OpenLibrary(const std::string& path, std::string& error) {
    Handle library = LoadLibraryA(path.c_str());
    if (library == nullptr) error = "error " + std::to_string(GetLastError());
    return library;
}
void* FindSymbol(Handle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#else
using Handle = void*;
Handle OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    Handle library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = dlerror();
    return library;
}
void* FindSymbol(Handle library, const char* name) { return dlsym(library, name); }
#endif

// The cast takes its type from the field passed in, so only the decorated name ties the two
// together. A miss is appended to missing, and the search can go on.
template <typename Function>
void Find(Handle library, const char* name, const char* plainName, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(FindSymbol(library, name));
    if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + plainName + " (" + name + ")";
}

}  // namespace

std::string DefaultLibraryPath() {
    const std::string executable = ExecutablePath();
    const std::size_t slash = executable.find_last_of(kPathSeparator);
    // Also taken when ExecutablePath returned nothing; a bare file name leaves the search to the
    // system's loader.
    if (slash == std::string::npos) return kLibraryFile;
    const std::string beside = executable.substr(0, slash + 1) + kLibraryFile;
#ifndef _WIN32
    // An installed zem-play has no copy beside it: the loader then finds the
    // installed library by its SONAME, through zem-play's RUNPATH first.
    if (access(beside.c_str(), F_OK) != 0) return ZEM_TAMREL_SONAME;
#endif
    return beside;
}

bool LoadLibraryFunctions(const std::string& path, LibraryFunctions& functions, std::string& error) {
    std::string reason;
    Handle library = OpenLibrary(path, reason);
    if (library == nullptr) {
        error = "cannot load the zem_tamrel library " + path + ": " + reason;
        return false;
    }
    std::string missing;
    Find(library, kInitName, "zem_tamrel_init", functions.init, missing);
    Find(library, kPlayName, "zem_tamrel_play", functions.play, missing);
    Find(library, kReleaseName, "zem_tamrel_release", functions.release, missing);
    Find(library, kVersionName, "zem_tamrel_get_version", functions.getVersion, missing);
    if (!missing.empty()) {
        error = path + " is not a usable zem_tamrel library: it lacks " + missing;
        return false;
    }
    return true;
}
