/*
 * Maps a sample kind to the ALSA constant that both the format test here and SetUpHardware in
 * alsa_pcm.cpp pass on, so the query and the open ask for the same sample layout.
 */
#include "wave/alsa/alsa_pcm_format.h"

#include "wave/alsa/alsa_calls.h"

#include <cerrno>

namespace zem_pcm {

snd_pcm_format_t AlsaSampleFormat(zem_platform::SampleKind sample) {
    switch (sample) {
        case zem_platform::SampleKind::U8: return SND_PCM_FORMAT_U8;
        case zem_platform::SampleKind::S16LE: return SND_PCM_FORMAT_S16_LE;
        case zem_platform::SampleKind::S24LE3: return SND_PCM_FORMAT_S24_3LE;
        case zem_platform::SampleKind::S32LE: return SND_PCM_FORMAT_S32_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

int TestAlsaPcmFormat(snd_pcm_t* pcm, const zem_platform::PcmFormat& format) {
    const zem_platform::AlsaCalls& alsa = zem_platform::alsa();
    snd_pcm_hw_params_t* params = nullptr;
    if (alsa.hw_params_malloc(&params) != 0) return -ENOMEM;
    // The tests leave params as hw_params_any filled it, so each value is tried alone and a
    // refused combination shows up only at setup. The rate's last 0 asks for exactly that rate.
    const bool accepted = alsa.hw_params_any(pcm, params) >= 0 &&
                          alsa.hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                          alsa.hw_params_test_format(pcm, params, AlsaSampleFormat(format.sample)) == 0 &&
                          alsa.hw_params_test_channels(pcm, params, format.channels) == 0 &&
                          alsa.hw_params_test_rate(pcm, params, format.rate, 0) == 0;
    alsa.hw_params_free(params);
    // libasound's own code is dropped, so TestFormat turns even a failed hw_params_any into
    // WAVERR_BADFORMAT.
    return accepted ? 0 : -EINVAL;
}

}  // namespace zem_pcm
