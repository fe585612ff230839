// Reaches the library the way a host without an import library does:
// LoadLibraryA, then GetProcAddress with the decorated names.
#include "zem_api.h"

#include <windows.h>

ZemApi LoadZemApi() {
    ZemApi api{};
    HMODULE module = LoadLibraryA("zem_tamrel.dll");
    if (module == nullptr) return api;
    api.init = reinterpret_cast<decltype(api.init)>(GetProcAddress(module, kInitName));
    api.play = reinterpret_cast<decltype(api.play)>(GetProcAddress(module, kPlayName));
    api.release = reinterpret_cast<decltype(api.release)>(GetProcAddress(module, kReleaseName));
    api.getVersion =
        reinterpret_cast<decltype(api.getVersion)>(GetProcAddress(module, kGetVersionName));
    return api;
}
