// Opening and querying the library's ALSA PCM (alsa_pcm_name.h): the format
// mapping, the error codes a wave caller gets, and the PCM a query keeps for
// the next open.
#include "wave/alsa/alsa_pcm.h"

#include "threads/win_threads.h"
#include "wave/alsa/alsa_calls.h"
#include "wave/alsa/alsa_pcm_name.h"
#include "wave/core/exit_play_out.h"

#include <cerrno>
#include <optional>

namespace zem_platform {

namespace {

// The device's buffer, in periods: the four of 25 ms that
// snd_pcm_set_params would pick. This path plays on raw devices and files,
// and on a sound server's plugin only when it is forced or the server's
// own path cannot open. A host's sound is heard as late as the host pushed
// it ahead, whatever the buffer, since the feeder writes only what is
// queued; the buffer is what a starved feeder may fall behind by before the
// device runs dry. A 40 ms buffer in four periods underran more often on
// PulseAudio's plugin and cost 17 % more CPU. Fewer, longer periods cost
// the feeder and the server fewer wake-ups, but pipewire's graph runs at
// the period, so each step adds about 30 ms to what is heard after a push
// there (two periods of 50 ms: 60 ms).
constexpr unsigned kBufferMicroseconds = 100000;
constexpr unsigned kPeriods = 4;

// The one errno to wave result mapping of the layer: what a failed
// libasound call means for a wave caller. A busy device or no memory mean
// the same whatever the step; otherwise the step says what failed.
MMRESULT ResultOfAlsaError(int error, MMRESULT otherwise) {
    switch (error) {
        case -EBUSY: return MMSYSERR_ALLOCATED;
        case -ENOMEM: return MMSYSERR_NOMEM;
        default: return otherwise;
    }
}

// The PCM's name is read anew at each open.
MMRESULT OpenLibraryPcm(snd_pcm_t** pcm) {
    const int opened = alsa().open(pcm, zem_pcm::AlsaPcmName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    return opened < 0 ? ResultOfAlsaError(opened, MMSYSERR_NODRIVER) : MMSYSERR_NOERROR;
}

// Tests the device's hardware parameters without setting them up.
MMRESULT TestFormat(snd_pcm_t* pcm, const PcmFormat& format) {
    const int tested = zem_pcm::TestAlsaPcmFormat(pcm, format);
    return tested == 0 ? MMSYSERR_NOERROR : ResultOfAlsaError(tested, WAVERR_BADFORMAT);
}

// The PCM this thread's last query opened, and its format; an open is
// under way while it is kept.
struct QueriedPcm {
    snd_pcm_t* pcm = nullptr;
    PcmFormat format{};
    std::optional<OpenUnderWay> underWay;
    ~QueriedPcm() { Close(); }
    void Keep(snd_pcm_t* kept, const PcmFormat& keptFormat) {
        pcm = kept;
        format = keptFormat;
        underWay.emplace();
    }
    snd_pcm_t* Take() {
        snd_pcm_t* taken = pcm;
        pcm = nullptr;
        underWay.reset();
        return taken;
    }
    void Close() {
        if (pcm == nullptr) return;
        QuietAlsa quiet;
        alsa().close(Take());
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
    return t_queried.Take();
}

}  // namespace

// Asks the device whether it takes the format; the open that
// follows then costs only the setup.
MMRESULT QueryPcm(const PcmFormat& format) {
    CloseQueriedPcm();
    QuietAlsa quiet;
    snd_pcm_t* pcm = nullptr;
    const MMRESULT opened = OpenLibraryPcm(&pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    const MMRESULT tested = TestFormat(pcm, format);
    // A caller that TerminateThread ended will make no next call.
    if (tested == MMSYSERR_NOERROR && !CallerIsTerminated()) {
        t_queried.Keep(pcm, format);
    } else {
        alsa().close(pcm);
    }
    return tested;
}

namespace {

// Sets the hardware up for the format, with a buffer of kBufferMicroseconds
// in kPeriods periods (or the nearest the device has), and says which sizes
// it chose. A negative errno when the device refuses.
int SetUpHardware(snd_pcm_t* pcm, const PcmFormat& format, OpenedPcm& opened) {
    const AlsaCalls& calls = alsa();
    snd_pcm_hw_params_t* params = nullptr;
    if (calls.hw_params_malloc(&params) != 0) return -ENOMEM;
    unsigned bufferMicroseconds = kBufferMicroseconds;
    unsigned periods = kPeriods;
    int direction = 0;
    int result = calls.hw_params_any(pcm, params);
    if (result >= 0) result = calls.hw_params_set_rate_resample(pcm, params, 1);
    if (result >= 0) result = calls.hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result >= 0) result = calls.hw_params_set_format(pcm, params, zem_pcm::AlsaSampleFormat(format.sample));
    if (result >= 0) result = calls.hw_params_set_channels(pcm, params, format.channels);
    if (result >= 0) result = calls.hw_params_set_rate(pcm, params, format.rate, 0);
    if (result >= 0) result = calls.hw_params_set_buffer_time_near(pcm, params, &bufferMicroseconds, &direction);
    if (result >= 0) result = calls.hw_params_set_periods_near(pcm, params, &periods, &direction);
    if (result >= 0) result = calls.hw_params(pcm, params);
    if (result >= 0) result = calls.hw_params_get_buffer_size(params, &opened.bufferFrames);
    if (result >= 0) result = calls.hw_params_get_period_size(params, &opened.periodFrames, &direction);
    calls.hw_params_free(params);
    if (result >= 0 && (opened.periodFrames == 0 || opened.bufferFrames < opened.periodFrames)) result = -EINVAL;
    return result < 0 ? result : 0;
}

// Starts the device once a period is written: by default ALSA waits for a
// full buffer, which a host that keeps less than that queued never gives
// (and pulse then never starts its stream). The least room that counts as
// room is a period, as snd_pcm_set_params sets it.
int SetUpSoftware(snd_pcm_t* pcm, const OpenedPcm& opened) {
    const AlsaCalls& calls = alsa();
    snd_pcm_sw_params_t* params = nullptr;
    if (calls.sw_params_malloc(&params) != 0) return -ENOMEM;
    int result = calls.sw_params_current(pcm, params);
    if (result >= 0) result = calls.sw_params_set_start_threshold(pcm, params, opened.periodFrames);
    if (result >= 0) result = calls.sw_params_set_avail_min(pcm, params, opened.periodFrames);
    if (result >= 0) result = calls.sw_params(pcm, params);
    calls.sw_params_free(params);
    return result < 0 ? result : 0;
}

}  // namespace

MMRESULT OpenPcm(const PcmFormat& format, OpenedPcm& opened) {
    QuietAlsa quiet;
    snd_pcm_t* pcm = TakeQueriedPcm(format);
    if (pcm == nullptr) {
        const MMRESULT result = OpenLibraryPcm(&pcm);
        if (result != MMSYSERR_NOERROR) return result;
    }
    int set = SetUpHardware(pcm, format, opened);
    if (set == 0) set = SetUpSoftware(pcm, opened);
    if (set < 0) {
        alsa().close(pcm);
        // libasound answers a format or rate it cannot set with EINVAL.
        return ResultOfAlsaError(set, set == -EINVAL ? WAVERR_BADFORMAT : MMSYSERR_ERROR);
    }
    opened.pcm = pcm;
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
    if (OpenLibraryPcm(&pcm) != MMSYSERR_NOERROR) return 0;
    alsa().close(pcm);
    return 1;
}

}  // namespace zem_platform
