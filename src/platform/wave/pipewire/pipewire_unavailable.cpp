// The build without libpipewire's headers: there is no PipeWire path, and
// the choice of output falls back to ALSA.
#include "wave/pipewire/pipewire_path.h"
#include "wave/pipewire/pipewire_question.h"

namespace zem_platform {

MMRESULT QueryPipeWire(const PcmFormat&) { return MMSYSERR_NODRIVER; }

MMRESULT OpenPipeWire(const PcmFormat&, std::unique_ptr<OutputPath>&) { return MMSYSERR_NODRIVER; }

bool PipeWireAnswers() { return false; }

MMRESULT PipeWireTakes(const PcmFormat&) { return MMSYSERR_NODRIVER; }

}  // namespace zem_platform
