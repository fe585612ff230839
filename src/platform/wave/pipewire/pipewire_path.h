// PipeWire's own stream under the wave layer, with libpipewire loaded at run
// time, so that nothing links it and a machine without it plays through
// ALSA (pipewire_unavailable.cpp stands in where its headers are missing).
// The path itself is pipewire_stream_path.h.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"

#include <memory>

namespace zem_platform {

// 0 when a PipeWire server answers and takes the format;
// MMSYSERR_NODRIVER when there is no server (or no libpipewire).
MMRESULT QueryPipeWire(const PcmFormat& format);

// Opens a stream on the server for the format.
MMRESULT OpenPipeWire(const PcmFormat& format, std::unique_ptr<OutputPath>& path);

}  // namespace zem_platform
