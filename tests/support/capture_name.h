// The file the file device (alsa_file_device.conf.in) writes a stream into:
// out-RATE-CHANNELS-BITS-FORMAT.raw, one for each opened format, on Linux
// and under Wine alike; other-… for its second PCM, zem_other_file.
#pragma once

#include <string>

namespace zem_test {

inline std::string CaptureName(unsigned rate, unsigned channels, unsigned bits, const char* filePrefix = "out") {
    const char* format = bits == 8 ? "U8" : bits == 16 ? "S16_LE" : bits == 24 ? "S24_3LE" : "S32_LE";
    return std::string(filePrefix) + "-" + std::to_string(rate) + '-' + std::to_string(channels) + '-' +
           std::to_string(bits) + '-' + format + ".raw";
}

}  // namespace zem_test
