// Small helpers shared by the test programs.
#pragma once

#include "allocation_counter.h"
#include "wait_until.h"
#include "zem_tamrel.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zem_test {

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

// What a device with frames of frameBytes plays of these bytes: the whole
// frames, since a trailing part frame is never played.
inline std::string WholeFrames(std::string bytes, std::size_t frameBytes) {
    bytes.resize(bytes.size() / frameBytes * frameBytes);
    return bytes;
}

// The host's zem_tamrel_play of these bytes.
inline void Play(const std::string& bytes) {
    zem_tamrel_play(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Pushes that many milliseconds of silence in one block, in the format the
// real-server tests open (48 kHz, 16-bit stereo).
inline void PlaySilence(std::size_t milliseconds) {
    constexpr std::size_t kBytesPerSecond = 48000 * 4;
    Play(std::string(kBytesPerSecond * milliseconds / 1000, '\0'));
}

// Waits until every block the library allocated has been freed, that is
// reported done; false on timeout. Needs the allocation counter linked in.
inline bool AllBlocksFreed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitUntil([] { return LiveNothrowAllocations() == 0; }, timeout);
}

}  // namespace zem_test
