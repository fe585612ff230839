#include "pcm_format.h"

#include <algorithm>
#include <cmath>

bool IsSupportedBits(std::uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

std::string Describe(const PcmFormat& format) {
    std::string channels;
    if (format.channels == 1) {
        channels = "mono";
    } else if (format.channels == 2) {
        channels = "stereo";
    } else {
        channels = std::to_string(format.channels) + " channels";
    }
    return std::to_string(format.bits) + "-bit " + std::to_string(format.rate) + " Hz " + channels;
}

void PackSample(std::int32_t sample, std::uint32_t bits, std::uint8_t* out) {
    const auto value = static_cast<std::uint32_t>(sample);
    switch (bits) {
        case 8: out[0] = static_cast<std::uint8_t>((value >> 24) ^ 0x80u); break;
        case 16:
            out[0] = static_cast<std::uint8_t>(value >> 16);
            out[1] = static_cast<std::uint8_t>(value >> 24);
            break;
        case 24:
            out[0] = static_cast<std::uint8_t>(value >> 8);
            out[1] = static_cast<std::uint8_t>(value >> 16);
            out[2] = static_cast<std::uint8_t>(value >> 24);
            break;
        default:
            out[0] = static_cast<std::uint8_t>(value);
            out[1] = static_cast<std::uint8_t>(value >> 8);
            out[2] = static_cast<std::uint8_t>(value >> 16);
            out[3] = static_cast<std::uint8_t>(value >> 24);
            break;
    }
}

void PackFloatAs16(float sample, std::uint8_t* out) {
    const auto sample16 = static_cast<std::int32_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
    PackSample(sample16 * 65536, 16, out);
}
