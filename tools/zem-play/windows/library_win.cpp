// Loading the DLL on Windows: by its full path, with its own dependencies
// looked up only in its directory and in System32, never in the default
// search order (which includes the current directory, where a planted DLL
// of the same name could wait).
#include "library.h"

#include "library_system.h"
#include "text_win.h"

#include <windows.h>

namespace {

constexpr const wchar_t* kLibraryFile = L"zem_tamrel.dll";

// The file of a loaded module; of the executable for null.
std::wstring ModulePath(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return buffer.substr(0, length);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    return length > 0 && length < size ? full.substr(0, length) : path;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string& reason) {
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes a fully qualified path only.
    HMODULE library = LoadLibraryExW(FullPath(Widen(path)).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) reason = SystemMessage(GetLastError());
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LoadedFile(void* library, const void*) { return Narrow(ModulePath(static_cast<HMODULE>(library))); }

std::string DefaultLibraryPath() {
    const std::wstring executable = ModulePath(nullptr);
    const std::size_t slash = executable.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return Narrow(kLibraryFile);
    return Narrow(executable.substr(0, slash + 1) + kLibraryFile);
}
