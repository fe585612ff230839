// What the path table's questions (wave/core/output_question.h) ask of
// PulseAudio, each on a connection of its own that is closed before it
// returns (pulse_unavailable.cpp stands in where libpulse's headers are
// missing).
#pragma once

#include "wave/core/pcm_format.h"

namespace zem_platform {

// Whether a PulseAudio server answers.
bool PulseAudioAnswers();

// 0 when a PulseAudio server answers and takes the format;
// MMSYSERR_NODRIVER when there is no server (or no libpulse).
MMRESULT PulseAudioTakes(const PcmFormat& format);

}  // namespace zem_platform
