// The libasound calls the ALSA wave layer makes, reached through one table
// so that a test linking the layer statically can stand in for the device.
// Nothing of it leaves the shared library.
#pragma once

#include <alsa/asoundlib.h>

namespace zem_platform {

struct AlsaCalls {
    int (*open)(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);
    int (*set_params)(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access,
                      unsigned channels, unsigned rate, int softResample, unsigned latencyUs);
    int (*get_params)(snd_pcm_t* pcm, snd_pcm_uframes_t* bufferFrames, snd_pcm_uframes_t* periodFrames);
    snd_pcm_sframes_t (*writei)(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count);
    int (*delay)(snd_pcm_t* pcm, snd_pcm_sframes_t* delay);
    snd_pcm_state_t (*state)(snd_pcm_t* pcm);
    int (*start)(snd_pcm_t* pcm);
    int (*recover)(snd_pcm_t* pcm, int error, int silent);
    int (*drop)(snd_pcm_t* pcm);
    int (*prepare)(snd_pcm_t* pcm);
    int (*close)(snd_pcm_t* pcm);
};

// libasound's own functions.
const AlsaCalls& LibasoundCalls();

// The table in use. Entries are replaced only while no device is open.
AlsaCalls& alsa();

}  // namespace zem_platform
