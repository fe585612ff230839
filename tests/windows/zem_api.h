// The four functions of zem_tamrel.dll as one test program reaches them:
// resolved at run time by name, or bound at link time through an import
// library. The playback tests run the same way against either.
#pragma once

#include "zem_tamrel_exports.h"

#include <cstdint>

struct ZemApi {
    std::int32_t (*init)(std::uint32_t channels, std::uint32_t samplesPerSec, std::uint32_t bitsPerSample);
    void (*play)(const std::uint8_t* data, std::uint64_t length);
    void (*release)();
    const char* (*getVersion)();
};

// Defined once per test program; fails the test (returns nulls) when the
// library or a function cannot be found.
ZemApi LoadZemApi();

// The names under which an MSVC host imports the four functions.
using zem_exports::kGetVersionName;
using zem_exports::kInitName;
using zem_exports::kPlayName;
using zem_exports::kReleaseName;
