// PulseAudio's own stream under the wave layer, with libpulse loaded at run
// time, so that nothing links it and a machine without it plays through
// ALSA. The path keeps output_path.h's contract.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"

#include <memory>

namespace zem_platform {

// 0 when a PulseAudio server answers and takes the format;
// MMSYSERR_NODRIVER when there is no server (or no libpulse).
MMRESULT QueryPulseAudio(const PcmFormat& format);

// Opens a stream on the server for the format.
MMRESULT OpenPulseAudio(const PcmFormat& format, std::unique_ptr<OutputPath>& path);

}  // namespace zem_platform
