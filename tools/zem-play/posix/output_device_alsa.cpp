// ALSA's default PCM, the one the library plays on.
#include "output_device.h"

#include "alsa_pcm_format.h"

#include <alsa/asoundlib.h>

namespace {

constexpr const char* kDeviceName = "default";

// libasound prints its own errors on stderr; the player says what matters.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenDefault(std::string& reason) {
    snd_lib_error_set_handler(&IgnoreAlsaError);
    snd_pcm_t* pcm = nullptr;
    const int result = snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) {
        reason = std::string("ALSA's default output cannot be opened: ") + snd_strerror(result);
        return nullptr;
    }
    return pcm;
}

}  // namespace

const bool kQueuedAudioPlaysOutAtExit = true;

bool OutputDeviceAvailable(std::string& reason) {
    snd_pcm_t* pcm = OpenDefault(reason);
    if (pcm == nullptr) return false;
    snd_pcm_close(pcm);
    return true;
}

// The library's own question, so the answer is the one its format query
// gives.
bool OutputDeviceTakes(const PcmFormat& format, std::string& reason) {
    zem_pcm::AlsaPcmFormat alsaFormat{};
    if (!zem_pcm::AlsaPcmFormatOf(format.channels, format.rate, format.bits, alsaFormat)) {
        reason = "the library does not play " + Describe(format);
        return false;
    }
    snd_pcm_t* pcm = OpenDefault(reason);
    if (pcm == nullptr) return false;
    const bool takes = zem_pcm::TestAlsaPcmFormat(pcm, alsaFormat) == 0;
    snd_pcm_close(pcm);
    if (!takes) reason = "the output device does not take " + Describe(format);
    return takes;
}
