// Not written yet: until it is, there is no PulseAudio path, and the choice
// of output falls back to ALSA.
#include "pulse_path.h"

namespace zem_platform {

MMRESULT QueryPulseAudio(const PcmFormat&) { return MMSYSERR_NODRIVER; }

MMRESULT OpenPulseAudio(const PcmFormat&, std::unique_ptr<OutputPath>&) { return MMSYSERR_NODRIVER; }

bool PulseAudioAnswers() { return false; }

}  // namespace zem_platform
