// The library cannot tell its host that there is no device or that the
// device refuses a format, so the player asks the system itself first.
#pragma once

#include "pcm_format.h"

#include <string>

// Makes the device named the one the library plays on, and the one the
// checks below ask; before the library is loaded. False with a reason
// where the library has no choice of device.
bool ChooseOutputDevice(const std::string& name, std::string& reason);

// The devices the system offers, one name a line with its description
// below, indented; false with a reason when there is no such list.
bool ListOutputDevices(std::string& listing, std::string& reason);

// False with a reason when no output device can be opened.
bool OutputDeviceAvailable(std::string& reason);

// False with a reason when the device would refuse the format.
bool OutputDeviceTakes(const PcmFormat& format, std::string& reason);

// The name of the way the library's blocks take to the sound: on Linux the
// output path as ZEM_TAMREL_OUTPUT names it ("alsa", "pulseaudio" or
// "pipewire"), on Windows "waveout". False with a reason when a path is
// forced whose server does not answer.
bool OutputPathName(std::string& name, std::string& reason);

// False with a reason when the sound server the library's stream goes to
// (its own stream's, or the one behind ALSA's PCM) has stopped answering:
// the library cannot tell its host that the device failed mid-play.
bool OutputStillAnswers(std::string& reason);

// Whether the audio still queued when the process exits plays out (the
// Linux library lets its devices play out at exit) or is cut (the Windows
// wave output service), so that the player must wait for it itself.
extern const bool kQueuedAudioPlaysOutAtExit;
