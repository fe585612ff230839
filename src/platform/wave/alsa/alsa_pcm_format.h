// How the layer's PCM format (wave/core/pcm_format.h) maps to ALSA's, and
// the question it asks ALSA to answer a format query. Shared with zem-play,
// so that the player's "does the device take this format" is the library's
// own answer. Knows nothing of the wave calls.
#pragma once

#include "wave/core/pcm_format.h"

#include <alsa/asoundlib.h>

namespace zem_pcm {

// ALSA's sample format of the library's sample kind.
snd_pcm_format_t AlsaSampleFormat(zem_platform::SampleKind sample);

// Whether the open PCM's hardware takes the format, without setting it up:
// 0 when it does, -EINVAL when it does not, -ENOMEM when the question cannot
// be asked. Its libasound calls go through the table of alsa_calls.h.
int TestAlsaPcmFormat(snd_pcm_t* pcm, const zem_platform::PcmFormat& format);

}  // namespace zem_pcm
