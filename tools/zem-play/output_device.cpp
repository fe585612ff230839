// ALSA's default PCM, the one the library plays on.
#include "output_device.h"

#include <alsa/asoundlib.h>

namespace {

constexpr const char* kDeviceName = "default";

// libasound prints its own errors on stderr; the player says what matters.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The caller owns the handle and closes it with snd_pcm_close; null comes back with reason set.
snd_pcm_t* OpenDefault(std::string& reason) {
    snd_lib_error_set_handler(&IgnoreAlsaError);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device that is busy fails the open at once instead of making the player
    // wait for it.
    const int result = snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) {
        reason = std::string("ALSA's default output cannot be opened: ") + snd_strerror(result);
        return nullptr;
    }
    return pcm;
}

// The same layouts PackSample writes: 8 bits unsigned, wider ones signed and little-endian, 24
// bits packed in three bytes.
snd_pcm_format_t AlsaFormat(std::uint32_t bits) {
    switch (bits) {
        case 8: return SND_PCM_FORMAT_U8;
        case 16: return SND_PCM_FORMAT_S16_LE;
        case 24: return SND_PCM_FORMAT_S24_3LE;
        default: return SND_PCM_FORMAT_S32_LE;
    }
}

}  // namespace

bool OutputDeviceAvailable(std::string& reason) {
    snd_pcm_t* pcm = OpenDefault(reason);
    if (pcm == nullptr) return false;
    snd_pcm_close(pcm);
    return true;
}

bool OutputDeviceTakes(const PcmFormat& format, std::string& reason) {
    snd_pcm_t* pcm = OpenDefault(reason);
    if (pcm == nullptr) return false;
    snd_pcm_hw_params_t* params = nullptr;
    // Stack memory, gone on return, so no path has to free it. Each call in the chain below
    // narrows the configurations left in params, and the first refusal ends it. The set is never
    // installed on the device; this only asks.
    snd_pcm_hw_params_alloca(&params);
    // Resampling is allowed, as the library allows it when it opens the device.
    const bool takes = snd_pcm_hw_params_any(pcm, params) >= 0 &&
                       snd_pcm_hw_params_set_rate_resample(pcm, params, 1) >= 0 &&
                       snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                       snd_pcm_hw_params_set_format(pcm, params, AlsaFormat(format.bits)) >= 0 &&
                       snd_pcm_hw_params_set_channels(pcm, params, format.channels) >= 0 &&
                       snd_pcm_hw_params_set_rate(pcm, params, format.rate, 0) >= 0;
    // Closed before the answer is looked at, so both outcomes give the device back.
    snd_pcm_close(pcm);
    if (!takes) reason = "the output device does not take " + Describe(format);
    return takes;
}
