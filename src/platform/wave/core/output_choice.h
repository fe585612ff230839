// Which way an open wave device's blocks take to the sound output
// (output_question.h chooses), and the format query and the open asked of
// that way.
#pragma once

#include "wave/core/output_path.h"
#include "wave/core/output_question.h"
#include "wave/core/pcm_format.h"

#include <memory>

namespace zem_platform {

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
