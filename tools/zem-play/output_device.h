// The library cannot tell its host that there is no device or that the
// device refuses a format, so the player asks the system itself first.
#pragma once

#include "pcm_format.h"

#include <string>

// False with a reason when no output device can be opened.
bool OutputDeviceAvailable(std::string& reason);

// False with a reason when the device would refuse the format.
bool OutputDeviceTakes(const PcmFormat& format, std::string& reason);

// Whether the audio still queued when the process exits plays out (the
// Linux library lets its devices play out at exit) or is cut (the Windows
// wave output service), so that the player must wait for it itself.
extern const bool kQueuedAudioPlaysOutAtExit;
