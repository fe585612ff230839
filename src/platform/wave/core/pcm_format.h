// The PCM format every output path opens: interleaved frames of one of the
// library's sample kinds (zem_tamrel.h lists them). Each path maps it to its
// own library's format; none of them is named here.
#pragma once

#include "wave/core/wave_types.h"

namespace zem_platform {

enum class SampleKind { U8, S16LE, S24LE3, S32LE };  // S24LE3: 24 bits packed in 3 bytes

struct PcmFormat {
    SampleKind sample;
    unsigned channels;
    unsigned rate;
    unsigned frameBytes;
};

bool operator==(const PcmFormat& a, const PcmFormat& b);

// The format of interleaved frames of bitsPerSample bits. False for no
// channels, no rate or a sample width that is not one of the library's.
bool PcmFormatOf(unsigned channels, unsigned rate, unsigned bitsPerSample, PcmFormat& pcm);

// False for what the layer cannot play: not PCM, no channels or rate, a
// sample width that is not one of the library's, or block align and byte
// rate that disagree.
bool PcmFormatOfWave(const WAVEFORMATEX* wave, PcmFormat& pcm);

}  // namespace zem_platform
