// Stereo S16_LE frames that each carry their own index, and what a
// recording of a sink's monitor says of them: which were heard, which
// twice, which out of order and which came out changed. Played at the
// server's own rate and volume, the sink passes them through bit for bit.
//
// Frame i holds the low 16 bits of i on the left, 0x4000 | the next 14
// bits on the right: never silence, and never a value a resampler or a
// mixer would leave intact by chance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace zem_test {

constexpr std::size_t kNumberedFrameBytes = 4;

inline std::string NumberedFrames(std::uint32_t first, std::size_t count) {
    std::string bytes(count * kNumberedFrameBytes, '\0');
    for (std::size_t f = 0; f < count; ++f) {
        const std::uint32_t index = first + static_cast<std::uint32_t>(f);
        const std::uint16_t left = static_cast<std::uint16_t>(index & 0xffff);
        const std::uint16_t right = static_cast<std::uint16_t>(0x4000 | ((index >> 16) & 0x3fff));
        std::memcpy(&bytes[f * kNumberedFrameBytes], &left, 2);
        std::memcpy(&bytes[f * kNumberedFrameBytes + 2], &right, 2);
    }
    return bytes;
}

// What a recording held of the frames 0 .. total-1.
struct HeardFrames {
    std::size_t heard = 0;       // distinct indices below total
    std::size_t repeated = 0;    // frames whose index was heard before
    std::size_t outOfOrder = 0;  // frames heard after a later one
    std::size_t corrupted = 0;   // frames neither silence nor a numbered frame below total
    std::size_t breaks = 0;      // places where the next frame heard is not the next index
    std::size_t total = 0;
    std::size_t firstLost = 0;  // the first index not heard; total when none

    std::size_t Lost() const { return total - heard; }
    bool Whole() const { return heard == total && repeated == 0 && outOfOrder == 0 && corrupted == 0; }
};

inline std::ostream& operator<<(std::ostream& out, const HeardFrames& h) {
    return out << h.heard << " of " << h.total << " frames heard (" << h.Lost() << " lost in " << h.breaks
               << " breaks, the first at " << h.firstLost << "), " << h.repeated << " repeated, " << h.outOfOrder
               << " out of order, " << h.corrupted << " corrupted";
}

inline HeardFrames CountNumberedFrames(const std::string& recording, std::size_t total) {
    HeardFrames heard;
    heard.total = total;
    std::vector<bool> seen(total, false);
    bool any = false;
    std::uint32_t previous = 0, newest = 0;
    for (std::size_t at = 0; at + kNumberedFrameBytes <= recording.size(); at += kNumberedFrameBytes) {
        std::uint16_t left, right;
        std::memcpy(&left, &recording[at], 2);
        std::memcpy(&right, &recording[at + 2], 2);
        if (left == 0 && right == 0) continue;  // silence between what was played
        const std::uint32_t index =
            static_cast<std::uint32_t>(left) | (static_cast<std::uint32_t>(right & 0x3fff) << 16);
        if ((right & 0xc000) != 0x4000 || index >= total) {
            ++heard.corrupted;
            continue;
        }
        if (seen[index]) {
            ++heard.repeated;
        } else {
            seen[index] = true;
            ++heard.heard;
        }
        if (any && index < newest) ++heard.outOfOrder;
        if (any && index != previous + 1) ++heard.breaks;
        if (!any && index != 0) ++heard.breaks;  // the first frames were lost
        if (!any || index > newest) newest = index;
        previous = index;
        any = true;
    }
    if (any ? previous + 1 != total : total > 0) ++heard.breaks;  // the last frames were lost
    heard.firstLost = static_cast<std::size_t>(std::find(seen.begin(), seen.end(), false) - seen.begin());
    return heard;
}

}  // namespace zem_test
