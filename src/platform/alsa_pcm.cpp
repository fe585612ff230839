// Opening and querying ALSA's "default" PCM: the format mapping, the error
// codes a wave caller gets, and the PCM a query keeps for the next open.
#include "alsa_pcm.h"

#include "alsa_calls.h"
#include "win_threads.h"

#include <cerrno>
#include <cstdarg>

// alsa/error.h declares snd_lib_error_set_local outside its extern "C" block;
// reach the C symbol under a name of our own.
extern "C" snd_local_error_handler_t SetLocalAlsaErrorHandler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

namespace zem_platform {

namespace {

constexpr const char* kPcmName = "default";
constexpr unsigned kLatencyMicroseconds = 100000;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, va_list) {}

// What a failed libasound call means for a wave caller: a busy device, no
// memory, or otherwise the given result.
MMRESULT ResultOfAlsaError(int error, MMRESULT otherwise) {
    if (error == -EBUSY) return MMSYSERR_ALLOCATED;
    if (error == -ENOMEM) return MMSYSERR_NOMEM;
    return otherwise;
}

MMRESULT OpenDefaultPcm(snd_pcm_t** pcm) {
    const int opened = alsa().open(pcm, kPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    return opened < 0 ? ResultOfAlsaError(opened, MMSYSERR_NODRIVER) : MMSYSERR_NOERROR;
}

// Tests the device's hardware parameters without setting them up.
MMRESULT TestFormat(snd_pcm_t* pcm, const PcmFormat& format) {
    const int tested = zem_pcm::TestAlsaPcmFormat(pcm, format);
    return tested == 0 ? MMSYSERR_NOERROR : tested == -ENOMEM ? MMSYSERR_NOMEM : WAVERR_BADFORMAT;
}

// The PCM this thread's last query opened, and its format.
struct QueriedPcm {
    snd_pcm_t* pcm = nullptr;
    PcmFormat format{};
    ~QueriedPcm() { Close(); }
    void Close() {
        if (pcm == nullptr) return;
        QuietAlsa quiet;
        alsa().close(pcm);
        pcm = nullptr;
    }
};
thread_local QueriedPcm t_queried;

// The query's PCM when it was opened for this format; otherwise nothing,
// and the query's PCM is closed.
snd_pcm_t* TakeQueriedPcm(const PcmFormat& format) {
    if (t_queried.pcm == nullptr || !(t_queried.format == format)) {
        t_queried.Close();
        return nullptr;
    }
    snd_pcm_t* pcm = t_queried.pcm;
    t_queried.pcm = nullptr;
    return pcm;
}

}  // namespace

QuietAlsa::QuietAlsa() : previous_(SetLocalAlsaErrorHandler(&IgnoreAlsaError)) {}
QuietAlsa::~QuietAlsa() { SetLocalAlsaErrorHandler(previous_); }

bool DescribeFormat(const WAVEFORMATEX* wave, PcmFormat& pcm) {
    if (wave == nullptr || wave->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (!zem_pcm::DescribeAlsaPcm(wave->nChannels, wave->nSamplesPerSec, wave->wBitsPerSample, pcm)) return false;
    return wave->nBlockAlign == pcm.frameBytes &&
           wave->nAvgBytesPerSec == static_cast<unsigned long long>(wave->nSamplesPerSec) * pcm.frameBytes;
}

// Asks the default device whether it takes the format; the open that
// follows then costs only the setup.
MMRESULT QueryPcm(const PcmFormat& format) {
    CloseQueriedPcm();
    QuietAlsa quiet;
    snd_pcm_t* pcm = nullptr;
    const MMRESULT opened = OpenDefaultPcm(&pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    const MMRESULT tested = TestFormat(pcm, format);
    // A caller that TerminateThread ended will make no next call.
    if (tested == MMSYSERR_NOERROR && !CallerIsTerminated()) {
        t_queried.pcm = pcm;
        t_queried.format = format;
    } else {
        alsa().close(pcm);
    }
    return tested;
}

MMRESULT OpenPcm(const PcmFormat& format, OpenedPcm& opened) {
    QuietAlsa quiet;
    snd_pcm_t* pcm = TakeQueriedPcm(format);
    if (pcm == nullptr) {
        const MMRESULT result = OpenDefaultPcm(&pcm);
        if (result != MMSYSERR_NOERROR) return result;
    }
    const int set = alsa().set_params(pcm, format.format, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                                      format.rate, 1, kLatencyMicroseconds);
    if (set < 0) {
        alsa().close(pcm);
        // libasound answers a format or rate it cannot set with EINVAL.
        return set == -EINVAL ? WAVERR_BADFORMAT : ResultOfAlsaError(set, MMSYSERR_ERROR);
    }
    opened.pcm = pcm;
    if (alsa().get_params(pcm, &opened.bufferFrames, &opened.periodFrames) < 0 || opened.periodFrames == 0) {
        // What set_params asks for: a buffer of the latency in four periods.
        opened.bufferFrames = static_cast<snd_pcm_uframes_t>(
            static_cast<unsigned long long>(format.rate) * kLatencyMicroseconds / 1000000);
        opened.periodFrames = opened.bufferFrames / 4;
    }
    return MMSYSERR_NOERROR;
}

void ClosePcm(snd_pcm_t* pcm) {
    QuietAlsa quiet;
    alsa().close(pcm);
}

void CloseQueriedPcm() { t_queried.Close(); }

UINT CountDefaultDevices() {
    QuietAlsa quiet;
    snd_pcm_t* pcm = nullptr;
    if (OpenDefaultPcm(&pcm) != MMSYSERR_NOERROR) return 0;
    alsa().close(pcm);
    return 1;
}

}  // namespace zem_platform
