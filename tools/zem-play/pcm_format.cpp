/*
 * Turns samples of any raw encoding into the library's layout and words formats for messages. A
 * stored sample goes through one common form, a signed 32-bit value with its significant bits at
 * the top: ConvertSample builds it from the input bytes and PackSample cuts it down to the output
 * width. Float samples take a detour through PackFloatAs16, which is why Played reports 16 bits
 * for them.
 */
#include "pcm_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool IsSupportedBits(std::uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

std::string Count(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Describe(const PcmFormat& format) {
    std::string channels;
    if (format.channels == 1) {
        channels = "mono";
    } else if (format.channels == 2) {
        channels = "stereo";
    } else {
        channels = Count(format.channels, "channel");
    }
    return std::to_string(format.bits) + "-bit " + std::to_string(format.rate) + " Hz " + channels;
}

// Keeps the top bits and drops the rest without rounding, least significant byte first: 0x12345678
// at 16 bits is stored as 34 12. out must have room for bits / 8 bytes.
void PackSample(std::int32_t sample, std::uint32_t bits, std::uint8_t* out) {
    const auto value = static_cast<std::uint32_t>(sample);
    switch (bits) {
        // Flipping the top bit makes the signed value unsigned: silence, 0, becomes 0x80 and the
        // lowest value becomes 0.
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
    // Clipping comes before scaling, so the result stays within -32767..32767; 0.5 gives 16383.5,
    // which rounds to 16384.
    const auto sample16 = static_cast<std::int32_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
    // Moves the 16 bits to the top, where PackSample looks for them; a product, as the value may
    // be negative.
    PackSample(sample16 * 65536, 16, out);
}

PcmFormat RawFormat::Played() const {
    return PcmFormat{stored.channels, stored.rate, encoding == SampleEncoding::Float ? 16u : stored.bits};
}

bool RawFormat::IsPlayedAsStored() const {
    // The library takes 8-bit samples unsigned and wider ones signed. A single byte has no order,
    // so bigEndian doesn't matter at 8 bits.
    const SampleEncoding library = stored.bits == 8 ? SampleEncoding::Unsigned : SampleEncoding::Signed;
    return encoding == library && (!bigEndian || stored.bits == 8);
}

std::string RawFormat::ConversionNote() const {
    const std::string bits = std::to_string(stored.bits);
    switch (encoding) {
        // The words libsndfile gives a float file's samples.
        case SampleEncoding::Float: return bits + " bit float converted to 16-bit";
        case SampleEncoding::Signed:
            return stored.bits == 8 ? "signed 8-bit converted to unsigned 8-bit" : std::string();
        case SampleEncoding::Unsigned:
            return stored.bits == 8 ? std::string() : "unsigned " + bits + "-bit converted to signed " + bits + "-bit";
    }
    return {};
}

void RawFormat::ConvertSample(const std::uint8_t* in, std::uint8_t* out) const {
    const std::uint32_t bytes = stored.bits / 8;
    // The stored bits at the top of 32, as PackSample takes them.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        // Takes the most significant byte first in either order: little-endian 56 34 12 at 24 bits
        // reads 12, 34, 56 and gives 0x12345600.
        const std::uint32_t byte = in[bigEndian ? i : bytes - 1 - i];
        value |= byte << (24 - 8 * i);
    }
    if (encoding == SampleEncoding::Float) {
        float sample = 0;
        static_assert(sizeof(sample) == sizeof(value), "a float is 32 bits");
        std::memcpy(&sample, &value, sizeof(sample));
        PackFloatAs16(sample, out);
        return;
    }
    // Moves the unsigned midpoint to zero. At 8 bits PackSample flips the same bit back, so
    // unsigned input comes out unchanged.
    if (encoding == SampleEncoding::Unsigned) value ^= 0x80000000u;
    PackSample(static_cast<std::int32_t>(value), stored.bits, out);
}
