// The table of libasound calls the ALSA wave layer makes.
#include "alsa_calls.h"

namespace zem_platform {

const AlsaCalls& LibasoundCalls() {
    static const AlsaCalls calls = {
        snd_pcm_open,  snd_pcm_set_params, snd_pcm_get_params, snd_pcm_writei,  snd_pcm_delay, snd_pcm_state,
        snd_pcm_start, snd_pcm_recover,    snd_pcm_drop,       snd_pcm_prepare, snd_pcm_close,
    };
    return calls;
}

AlsaCalls& alsa() {
    static AlsaCalls calls = LibasoundCalls();
    return calls;
}

}  // namespace zem_platform
