// What exit_host pushes, for it and for the test that reads back the device.
#pragma once

#include "fixtures/test_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zem_test {

constexpr std::uint32_t kExitHostRate = 44100, kExitHostChannels = 2, kExitHostBits = 16;
constexpr std::size_t kExitHostFrameBytes = kExitHostChannels * kExitHostBits / 8;
constexpr std::size_t kExitHostBlockBytes = kExitHostRate / 100 * kExitHostFrameBytes;  // 10 ms

inline std::string PatternStream(double seconds) {
    return PatternBytes(static_cast<std::size_t>(seconds * kExitHostRate) * kExitHostFrameBytes, 7);
}

}  // namespace zem_test
