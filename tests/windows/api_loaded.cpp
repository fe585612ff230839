// Reaches the library the way a host without an import library does:
// LoadLibraryA, then GetProcAddress with the decorated names.
#include "zem_api.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {
// void (*)() converts to and from any function pointer type.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
}  // namespace

ZemApi LoadZemApi() {
    ZemApi api{};
    HMODULE module = LoadLibraryA("zem_tamrel.dll");
    if (module == nullptr) return api;
    Resolve(module, kInitName, api.init);
    Resolve(module, kPlayName, api.play);
    Resolve(module, kReleaseName, api.release);
    Resolve(module, kGetVersionName, api.getVersion);
    return api;
}

namespace {

// Once a worker has been started the DLL stays mapped, whatever the host
// unloads, so a worker can never be left running unmapped code.
TEST(LoadedLibrary, StaysLoadedOnceAWorkerHasStarted) {
    const ZemApi api = LoadZemApi();
    ASSERT_NE(api.init, nullptr);
    ASSERT_EQ(api.init(2, 44100, 16), 0);
    api.release();

    HMODULE module = GetModuleHandleA("zem_tamrel.dll");
    for (int i = 0; i < 16 && GetModuleHandleA("zem_tamrel.dll") != nullptr; ++i) {
        FreeLibrary(module);
    }
    ASSERT_NE(GetModuleHandleA("zem_tamrel.dll"), nullptr);
    EXPECT_NE(api.getVersion(), nullptr);
}

}  // namespace
