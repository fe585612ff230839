// The ALSA path under the wave layer, as the path table
// (wave/core/output_choice.cpp) reaches it: ALSA's PCM, the one that
// ZEM_TAMREL_ALSA_DEVICE names (alsa_pcm_name.h). The path itself is
// alsa_path.h; the PCM's open and query alsa_pcm.h.
//
// A format query keeps the PCM it opened for the calling thread's very next
// wave call: if that is the open of the same format, the open sets the PCM
// up instead of opening it a second time. Any other call closes it first
// (CloseQueriedPcm), and so does the thread's end, so a query never leaves
// the device held for anyone else.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/pcm_format.h"

#include <memory>
#include <string>

namespace zem_platform {

// 0 when the PCM takes the format; the PCM stays open for the
// thread's next call.
MMRESULT QueryPcm(const PcmFormat& format);

// Opens the PCM for the format and the path that plays on it.
MMRESULT OpenAlsa(const PcmFormat& format, std::unique_ptr<OutputPath>& path);

// Closes what the thread's last query kept open, if anything.
void CloseQueriedPcm();

// The type of the library's PCM in ALSA's configuration ("pulse",
// "pipewire", "hw", "file", ...); empty when it has none.
std::string PcmType();

// 1 when the PCM can be opened, else 0: the layer's one wave device.
UINT CountDefaultDevices();

}  // namespace zem_platform
