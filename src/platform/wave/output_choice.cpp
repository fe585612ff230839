/*
 * Picks between ALSA and a sound server's native path, and sends format queries and opens there.
 * PreferredOutput names a path from the environment variable or else from ALSA's configured plugin
 * type, and kNativePaths maps it to its functions. A query or open does not ask first whether the
 * server answers: it tries the native path and takes MMSYSERR_NODRIVER as the sign to turn to
 * ALSA. ChosenOutput, which opens nothing itself, asks through OutputAnswers instead.
 */
#include "output_choice.h"

#include "alsa_path.h"
#include "pipewire/pipewire_path.h"
#include "pulse/pulse_path.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zem_platform {

namespace {

constexpr const char* kForcedOutputVariable = "ZEM_TAMREL_OUTPUT";

struct NativePath {
    OutputKind kind;
    const char* name;      // as ZEM_TAMREL_OUTPUT gives it
    const char* alsaType;  // its server's ALSA plugin, as ALSA's configuration names it
    MMRESULT (*query)(const PcmFormat&);
    MMRESULT (*open)(const PcmFormat&, std::unique_ptr<OutputPath>&);
    bool (*answers)();
};

// ALSA has no row, so Native gives null for it and its callers read null as ALSA. A further server
// needs a row here and its own OutputKind.
constexpr NativePath kNativePaths[] = {
    {OutputKind::PulseAudio, "pulseaudio", "pulse", &QueryPulseAudio, &OpenPulseAudio, &PulseAudioAnswers},
    {OutputKind::PipeWire, "pipewire", "pipewire", &QueryPipeWire, &OpenPipeWire, &PipeWireAnswers},
};

const NativePath* Native(OutputKind kind) {
    for (const NativePath& path : kNativePaths)
        if (path.kind == kind) return &path;
    return nullptr;
}

MMRESULT OpenAlsa(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    OpenedPcm pcm;
    const MMRESULT opened = OpenPcm(format, pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    // The PCM is already open here, so a failed allocation must close it, or nothing would be left
    // to do so.
    try {
        path = std::make_unique<AlsaPath>(pcm, format);
    } catch (const std::bad_alloc&) {
        ClosePcm(pcm.pcm);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

// The native path's answer, or ALSA's when the path is not forced and its
// server does not answer.
template <typename OnNative, typename OnAlsa>
MMRESULT OnChosenPath(OnNative onNative, OnAlsa onAlsa) {
    bool forced = false;
    const NativePath* native = Native(PreferredOutput(forced));
    if (native == nullptr) return onAlsa();
    const MMRESULT result = onNative(*native);
    // Only MMSYSERR_NODRIVER leads to ALSA; another error, such as a refused format, is the final
    // answer, and a forced path keeps even MMSYSERR_NODRIVER.
    return result == MMSYSERR_NODRIVER && !forced ? onAlsa() : result;
}

}  // namespace

const char* OutputName(OutputKind kind) {
    const NativePath* native = Native(kind);
    return native == nullptr ? "alsa" : native->name;
}

OutputKind PreferredOutput(bool& forced) {
    forced = false;
    const char* wanted = std::getenv(kForcedOutputVariable);
    if (wanted != nullptr && std::strcmp(wanted, "alsa") == 0) {
        forced = true;
        return OutputKind::Alsa;
    }
    for (const NativePath& path : kNativePaths) {
        if (wanted != nullptr && std::strcmp(wanted, path.name) == 0) {
            forced = true;
            return path.kind;
        }
    }
    // The type must match a row exactly: "pulse" gives PulseAudio, while "hw" matches none and
    // gives ALSA.
    const std::string type = PcmType();
    for (const NativePath& path : kNativePaths)
        if (type == path.alsaType) return path.kind;
    return OutputKind::Alsa;
}

bool OutputAnswers(OutputKind kind) {
    const NativePath* native = Native(kind);
    return native == nullptr || native->answers();
}

OutputKind ChosenOutput() {
    bool forced = false;
    const OutputKind preferred = PreferredOutput(forced);
    // forced is tested first, so a forced path's server is not asked.
    return forced || OutputAnswers(preferred) ? preferred : OutputKind::Alsa;
}

MMRESULT QueryOutput(const PcmFormat& format) {
    return OnChosenPath([&](const NativePath& native) { return native.query(format); },
                        [&] { return QueryPcm(format); });
}

MMRESULT OpenOutput(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    return OnChosenPath([&](const NativePath& native) { return native.open(format, path); },
                        [&] { return OpenAlsa(format, path); });
}

}  // namespace zem_platform
