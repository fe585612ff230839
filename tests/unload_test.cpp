// A host that unloads the library while its worker runs: the library stays
// mapped, so the worker never runs unmapped code.
#include "fixtures/alsa_file_device.h"
#include "zem_tamrel_exports.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

const char* LibraryPath() { return ZEM_TAMREL_LIBRARY; }

TEST(Unload, LibraryStaysMappedWithALiveWorker) {
    zem_test::AlsaFileDevice device;
    void* library = dlopen(LibraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Init = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    auto init = reinterpret_cast<Init>(dlsym(library, zem_exports::kInitName));
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(2, 44100, 16), 0);

    EXPECT_EQ(dlclose(library), 0);
    void* stillLoaded = dlopen(LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillLoaded, nullptr) << "the library was unmapped under its worker";
    if (stillLoaded != nullptr) {
        using Release = void (*)();
        reinterpret_cast<Release>(dlsym(stillLoaded, zem_exports::kReleaseName))();
        dlclose(stillLoaded);
    }
}

}  // namespace
