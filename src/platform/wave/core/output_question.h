// Which way an open wave device's blocks take to the sound output, and the
// questions asked of that way without opening a device: the half of the path
// table that zem-play links, so that its answers are the library's own.
// None of them leaves a server connection open.
//
// ZEM_TAMREL_OUTPUT forces a path: "alsa", "pulseaudio" or "pipewire"
// (read at every query and open; any other value counts as unset). Unset,
// ALSA's configuration decides, so that it still says where the sound
// goes: when the PCM the layer opens is the PulseAudio or the PipeWire
// plugin and that server answers, the server's own stream; otherwise (a raw
// device, a file, no server) ALSA. A forced path that cannot open fails the
// open; a chosen one falls back to ALSA.
#pragma once

#include "wave/core/pcm_format.h"

namespace zem_platform {

enum class OutputKind { Alsa, PulseAudio, PipeWire };

// The name ZEM_TAMREL_OUTPUT gives the path.
const char* OutputName(OutputKind kind);

// The path ALSA's configuration points at, or the forced one; forced says
// which. The server is not asked.
OutputKind PreferredOutput(bool& forced);

// Whether the path's server answers (ALSA's PCM is only asked at the
// open: always true).
bool OutputAnswers(OutputKind kind);

// The path an open would take now: the preferred one, asked whether its
// server answers, else ALSA (a forced one is taken as it is).
OutputKind ChosenOutput();

// 0 when the sound server path's server takes the format, on a connection
// closed again before it returns; MMSYSERR_NODRIVER for ALSA, whose PCM
// its caller asks itself (wave/alsa/alsa_pcm_format.h).
MMRESULT ServerTakes(OutputKind kind, const PcmFormat& format);

}  // namespace zem_platform
