// Opening and querying the library's ALSA PCM for a wave format: the one
// that ZEM_TAMREL_ALSA_DEVICE names, "default" unless it is set
// (alsa_pcm_name.h).
//
// A format query keeps the PCM it opened for the calling thread's very next
// wave call: if that is the open of the same format, the open sets the PCM
// up instead of opening it a second time. Any other call closes it first
// (CloseQueriedPcm), and so does the thread's end, so a query never leaves
// the device held for anyone else.
#pragma once

#include "alsa_pcm_format.h"
#include "win_wave.h"

#include <alsa/asoundlib.h>

#include <string>

namespace zem_platform {

using PcmFormat = zem_pcm::AlsaPcmFormat;

// False for what the layer cannot play: not PCM, no channels or rate, a
// sample width that is not one of the library's, or block align and byte
// rate that disagree.
bool PcmFormatOfWave(const WAVEFORMATEX* wave, PcmFormat& pcm);

// An open PCM, set up for the format, with the sizes ALSA chose.
struct OpenedPcm {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
};

// 0 when the PCM takes the format; the PCM stays open for the
// thread's next call.
MMRESULT QueryPcm(const PcmFormat& format);

// Opens the PCM and sets it up for the format.
MMRESULT OpenPcm(const PcmFormat& format, OpenedPcm& opened);

// Closes a PCM that OpenPcm opened.
void ClosePcm(snd_pcm_t* pcm);

// Closes what the thread's last query kept open, if anything.
void CloseQueriedPcm();

// The type of the library's PCM in ALSA's configuration ("pulse",
// "pipewire", "hw", "file", ...); empty when it has none.
std::string PcmType();

// 1 when the PCM can be opened, else 0: the layer's one wave device.
UINT CountDefaultDevices();

// Keeps libasound quiet for the calls made on this thread while it lives,
// leaving the host's own error handler in place for its calls.
class QuietAlsa {
public:
    QuietAlsa();
    ~QuietAlsa();
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    snd_local_error_handler_t previous_;
};

}  // namespace zem_platform
