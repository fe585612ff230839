// Which way an open wave device's blocks take to the sound output, and the
// format question asked of that way.
//
// ZEM_TAMREL_OUTPUT forces a path: "alsa", "pulseaudio" or "pipewire"
// (read at every query and open; any other value counts as unset). Unset,
// ALSA's configuration decides, so that it still says where the sound
// goes: when the PCM the layer opens is the PulseAudio or the PipeWire
// plugin and that server answers, the server's own stream; otherwise (a raw
// device, a file, no server) ALSA. A forced path that cannot open fails the
// open; a chosen one falls back to ALSA.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"

#include <memory>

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

// 0 when the chosen path takes the format.
MMRESULT QueryOutput(const PcmFormat& format);

// Opens the chosen path for the format.
MMRESULT OpenOutput(const PcmFormat& format, std::unique_ptr<OutputPath>& path);

// Closes the PCM that the thread's last ALSA format query kept open, if
// any: every wave call but an open does so first. (A server path's query
// keeps its connection for the thread's next query or open: it is no device
// held from anyone.)
void CloseQueriedOutput();

// The wave devices: ALSA's PCM, 1 when it can be opened, else 0.
UINT CountOutputDevices();

}  // namespace zem_platform
