// The PCM layout the library takes: interleaved frames in one of the sample
// formats zem_tamrel.h lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PcmFormat {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;

    std::size_t FrameBytes() const { return static_cast<std::size_t>(channels) * (bits / 8); }
    bool operator==(const PcmFormat& other) const {
        return channels == other.channels && rate == other.rate && bits == other.bits;
    }
    bool operator!=(const PcmFormat& other) const { return !(*this == other); }
};

bool IsSupportedBits(std::uint32_t bits);

// A count and its noun, as the player words it: "1 byte", "2 bytes".
std::string Count(std::uint64_t count, const std::string& noun);

// "16-bit 44100 Hz stereo"
std::string Describe(const PcmFormat& format);

// Stores a sample given as a full-scale 32-bit value (the top bits count) in
// the layout of bits.
void PackSample(std::int32_t sample, std::uint32_t bits, std::uint8_t* out);

// Stores a floating-point sample, clipped to -1..1, as a 16-bit sample.
void PackFloatAs16(float sample, std::uint8_t* out);

enum class SampleEncoding { Signed, Unsigned, Float };

// Raw PCM as its input stores it: interleaved frames of stored.bits-wide
// samples (a float is 32 bits) of either byte order. What plays is the
// library's layout of the same samples, integers sample for sample, float
// converted to 16-bit, as sound files are.
struct RawFormat {
    PcmFormat stored;
    SampleEncoding encoding = SampleEncoding::Signed;
    bool bigEndian = false;

    PcmFormat Played() const;
    // True when the bytes are already the library's: nothing to convert.
    bool IsPlayedAsStored() const;
    // What the conversion does to the samples, for the user; empty when it
    // keeps every sample's value (a byte order swap).
    std::string ConversionNote() const;
    // Stores one sample, read from in, at out in the layout of Played().
    void ConvertSample(const std::uint8_t* in, std::uint8_t* out) const;
};
