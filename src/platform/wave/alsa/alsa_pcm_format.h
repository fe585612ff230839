// How the library's PCM formats map to ALSA, and the question it asks ALSA
// to answer a format query. Shared with zem-play, so that the player's
// "does the device take this format" is the library's own answer. Knows
// nothing of the Windows names.
#pragma once

#include <alsa/asoundlib.h>

namespace zem_pcm {

struct AlsaPcmFormat {
    snd_pcm_format_t format;
    unsigned channels;
    unsigned rate;
    unsigned frameBytes;
};

bool operator==(const AlsaPcmFormat& a, const AlsaPcmFormat& b);

// The ALSA format of interleaved frames in one of the library's sample
// formats (zem_tamrel.h lists them). False for no channels, no rate or
// another sample width.
bool AlsaPcmFormatOf(unsigned channels, unsigned rate, unsigned bitsPerSample, AlsaPcmFormat& pcm);

// Whether the open PCM's hardware takes the format, without setting it up:
// 0 when it does, -EINVAL when it does not, -ENOMEM when the question cannot
// be asked. Its libasound calls go through the table of alsa_calls.h.
int TestAlsaPcmFormat(snd_pcm_t* pcm, const AlsaPcmFormat& format);

}  // namespace zem_pcm
