/*
 * Builds the PcmFormat the output paths open, from bare numbers or from a WAVEFORMATEX whose
 * derived fields must agree with it.
 */
#include "wave/core/pcm_format.h"

namespace zem_platform {

bool operator==(const PcmFormat& a, const PcmFormat& b) {
    return a.sample == b.sample && a.channels == b.channels && a.rate == b.rate && a.frameBytes == b.frameBytes;
}

bool PcmFormatOf(unsigned channels, unsigned rate, unsigned bitsPerSample, PcmFormat& pcm) {
    if (channels == 0 || rate == 0) return false;
    switch (bitsPerSample) {
        case 8: pcm.sample = SampleKind::U8; break;
        case 16: pcm.sample = SampleKind::S16LE; break;
        case 24: pcm.sample = SampleKind::S24LE3; break;
        case 32: pcm.sample = SampleKind::S32LE; break;
        default: return false;
    }
    pcm.channels = channels;
    pcm.rate = rate;
    // Packed samples: 2 channels of 24 bits give 2 * (24 / 8) = 6 bytes.
    pcm.frameBytes = channels * (bitsPerSample / 8);
    return true;
}

bool PcmFormatOfWave(const WAVEFORMATEX* wave, PcmFormat& pcm) {
    if (wave == nullptr || wave->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (!PcmFormatOf(wave->nChannels, wave->nSamplesPerSec, wave->wBitsPerSample, pcm)) return false;
    // The cast keeps the product from wrapping at 32 bits; 44100 Hz stereo S16LE needs 4 and
    // 176400. On a mismatch pcm is already filled in.
    return wave->nBlockAlign == pcm.frameBytes &&
           wave->nAvgBytesPerSec == static_cast<unsigned long long>(wave->nSamplesPerSec) * pcm.frameBytes;
}

}  // namespace zem_platform
