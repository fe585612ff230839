// What the path table's questions (wave/core/output_question.h) ask of
// PipeWire, each on a connection of its own that is closed before it
// returns (pipewire_unavailable.cpp stands in where its headers are
// missing).
#pragma once

#include "wave/core/pcm_format.h"

namespace zem_platform {

// Whether a PipeWire server answers.
bool PipeWireAnswers();

// 0 when a PipeWire server answers and takes the format;
// MMSYSERR_NODRIVER when there is no server (or no libpipewire).
MMRESULT PipeWireTakes(const PcmFormat& format);

}  // namespace zem_platform
