// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zem_test {

// Waits until done() holds, checking every millisecond; false on timeout.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Bytes that differ from block to block and within a block, so a lost,
// repeated or reordered piece shows.
inline std::string PatternBytes(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace zem_test
