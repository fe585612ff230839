// The build without libpulse's headers: there is no PulseAudio path, and
// the choice of output falls back to ALSA.
#include "wave/pulse/pulse_path.h"
#include "wave/pulse/pulse_question.h"

namespace zem_platform {

MMRESULT QueryPulseAudio(const PcmFormat&) { return MMSYSERR_NODRIVER; }

MMRESULT OpenPulseAudio(const PcmFormat&, std::unique_ptr<OutputPath>&) { return MMSYSERR_NODRIVER; }

bool PulseAudioAnswers() { return false; }

MMRESULT PulseAudioTakes(const PcmFormat&) { return MMSYSERR_NODRIVER; }

}  // namespace zem_platform
