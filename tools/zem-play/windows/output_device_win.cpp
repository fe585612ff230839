// The wave output service's devices, as the library finds them.
#include "output_device.h"

#include <windows.h>
#include <mmsystem.h>

const bool kQueuedAudioPlaysOutAtExit = false;

// The DLL plays on the wave mapper, the system's choice of device.
bool ChooseOutputDevice(const std::string&, std::string& reason) {
    reason = "--device chooses an ALSA PCM; on Windows the library plays on the system's preferred device";
    return false;
}

bool ListOutputDevices(std::string&, std::string& reason) {
    reason = "--list-devices lists ALSA's PCMs; on Windows the library plays on the system's preferred device";
    return false;
}

// This counts devices without opening one, so a device that exists may still refuse a format;
// OutputDeviceTakes asks about that.
bool OutputDeviceAvailable(std::string& reason) {
    if (waveOutGetNumDevs() > 0) return true;
    reason = "the system has no wave output device";
    return false;
}

// The name is fixed and the system is not asked, so this cannot fail and never needs a reason.
bool OutputPathName(std::string& name, std::string&) {
    name = "waveout";
    return true;
}

// The wave output service reports a device that goes away to nobody the
// player can ask.
bool OutputStillAnswers(std::string&) { return true; }

bool OutputDeviceTakes(const PcmFormat& format, std::string& reason) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channels);
    wave.nSamplesPerSec = format.rate;
    wave.wBitsPerSample = static_cast<WORD>(format.bits);
    wave.nBlockAlign = static_cast<WORD>(format.FrameBytes());
    // Computed from nBlockAlign, which must be set first: 4-byte frames at 44100 Hz give 176400
    // bytes a second.
    wave.nAvgBytesPerSec = format.rate * wave.nBlockAlign;
    // WAVE_FORMAT_QUERY asks whether the format would be accepted without opening the device, so
    // there is no handle to close.
    if (waveOutOpen(nullptr, WAVE_MAPPER, &wave, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR) return true;
    reason = "the output device does not take " + Describe(format);
    return false;
}
