// Opening the library's ALSA PCM for a wave format and closing it, for the
// ALSA path (alsa_path.h); the query and the rest the path table asks of
// ALSA are alsa_output.h's.
#pragma once

#include "wave/alsa/alsa_output.h"
#include "wave/alsa/alsa_pcm_format.h"
#include "wave/core/pcm_format.h"

#include <alsa/asoundlib.h>

#include <string>

namespace zem_platform {

// An open PCM, set up for the format, with the sizes ALSA chose.
struct OpenedPcm {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
};

// Opens the PCM and sets it up for the format.
MMRESULT OpenPcm(const PcmFormat& format, OpenedPcm& opened);

// Closes a PCM that OpenPcm opened.
void ClosePcm(snd_pcm_t* pcm);

// Keeps libasound quiet for the calls made on this thread while it lives,
// leaving the host's own error handler in place for its calls.
class QuietAlsa {
public:
    QuietAlsa();
    ~QuietAlsa();
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    snd_local_error_handler_t previous_;
};

}  // namespace zem_platform
