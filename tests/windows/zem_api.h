// The four functions of zem_tamrel.dll as one test program reaches them:
// resolved at run time by name, or bound at link time through an import
// library. The playback tests run the same way against either.
#pragma once

#include <cstdint>

struct ZemApi {
    std::int32_t (*init)(std::uint32_t channels, std::uint32_t samplesPerSec,
                         std::uint32_t bitsPerSample);
    void (*play)(const std::uint8_t* data, std::uint64_t length);
    void (*release)();
    const char* (*getVersion)();
};

// Defined once per test program; fails the test (returns nulls) when the
// library or a function cannot be found.
ZemApi LoadZemApi();

// The names under which an MSVC host imports the four functions.
constexpr const char* kInitName = "?zem_tamrel_init@@YAHIII@Z";
constexpr const char* kPlayName = "?zem_tamrel_play@@YAXPEBE_K@Z";
constexpr const char* kReleaseName = "?zem_tamrel_release@@YAXXZ";
constexpr const char* kGetVersionName = "?zem_tamrel_get_version@@YAPEBDXZ";
