/*
 * Maps a channel count, rate and sample width to an ALSA format with its frame size, and tries
 * such a format on an open PCM without configuring it.
 */
#include "alsa_pcm_format.h"

#include "alsa_calls.h"

#include <cerrno>

namespace zem_pcm {

bool operator==(const AlsaPcmFormat& a, const AlsaPcmFormat& b) {
    return a.format == b.format && a.channels == b.channels && a.rate == b.rate && a.frameBytes == b.frameBytes;
}

bool AlsaPcmFormatOf(unsigned channels, unsigned rate, unsigned bitsPerSample, AlsaPcmFormat& pcm) {
    if (channels == 0 || rate == 0) return false;
    switch (bitsPerSample) {
        case 8: pcm.format = SND_PCM_FORMAT_U8; break;
        case 16: pcm.format = SND_PCM_FORMAT_S16_LE; break;
        // Three packed bytes a sample, so the frame size below holds: 2 channels of 24 bits give 2
        // * 3 = 6 bytes.
        case 24: pcm.format = SND_PCM_FORMAT_S24_3LE; break;
        case 32: pcm.format = SND_PCM_FORMAT_S32_LE; break;
        default: return false;
    }
    pcm.channels = channels;
    pcm.rate = rate;
    pcm.frameBytes = channels * (bitsPerSample / 8);
    return true;
}

int TestAlsaPcmFormat(snd_pcm_t* pcm, const AlsaPcmFormat& format) {
    const zem_platform::AlsaCalls& alsa = zem_platform::alsa();
    snd_pcm_hw_params_t* params = nullptr;
    if (alsa.hw_params_malloc(&params) != 0) return -ENOMEM;
    // The tests leave params as hw_params_any filled it, so each value is tried alone, not in
    // combination with the others. The first refusal ends the chain, and a failing hw_params_any
    // also comes back as -EINVAL.
    const bool accepted = alsa.hw_params_any(pcm, params) >= 0 &&
                          alsa.hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                          alsa.hw_params_test_format(pcm, params, format.format) == 0 &&
                          alsa.hw_params_test_channels(pcm, params, format.channels) == 0 &&
                          alsa.hw_params_test_rate(pcm, params, format.rate, 0) == 0;
    alsa.hw_params_free(params);
    return accepted ? 0 : -EINVAL;
}

}  // namespace zem_pcm
