// The path table: the one place the core reaches the backends, each by the
// header of the entry points it gives the table.
#include "wave/core/output_choice.h"

#include "wave/alsa/alsa_output.h"
#include "wave/pipewire/pipewire_path.h"
#include "wave/pulse/pulse_path.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zem_platform {

namespace {

constexpr const char* kForcedOutputVariable = "ZEM_TAMREL_OUTPUT";

struct PathRow {
    OutputKind kind;
    const char* name;      // as ZEM_TAMREL_OUTPUT gives it
    const char* alsaType;  // its server's ALSA plugin, as ALSA's configuration names it; none for ALSA
    MMRESULT (*query)(const PcmFormat&);
    MMRESULT (*open)(const PcmFormat&, std::unique_ptr<OutputPath>&);
    bool (*answers)();
};

// ALSA's PCM is only asked at the open.
bool AlsaAnswers() { return true; }

// ALSA first: the path every other falls back to.
constexpr PathRow kPaths[] = {
    {OutputKind::Alsa, "alsa", nullptr, &QueryPcm, &OpenAlsa, &AlsaAnswers},
    {OutputKind::PulseAudio, "pulseaudio", "pulse", &QueryPulseAudio, &OpenPulseAudio, &PulseAudioAnswers},
    {OutputKind::PipeWire, "pipewire", "pipewire", &QueryPipeWire, &OpenPipeWire, &PipeWireAnswers},
};
constexpr const PathRow& kFallback = kPaths[0];

const PathRow& Row(OutputKind kind) {
    for (const PathRow& path : kPaths)
        if (path.kind == kind) return path;
    return kFallback;
}

// The preferred path's answer, or ALSA's when the path is not forced and its
// server does not answer.
template <typename Ask>
MMRESULT OnChosenPath(Ask ask) {
    bool forced = false;
    const PathRow& preferred = Row(PreferredOutput(forced));
    const MMRESULT result = ask(preferred);
    return result == MMSYSERR_NODRIVER && !forced && &preferred != &kFallback ? ask(kFallback) : result;
}

}  // namespace

const char* OutputName(OutputKind kind) { return Row(kind).name; }

OutputKind PreferredOutput(bool& forced) {
    forced = false;
    const char* wanted = std::getenv(kForcedOutputVariable);
    for (const PathRow& path : kPaths) {
        if (wanted != nullptr && std::strcmp(wanted, path.name) == 0) {
            forced = true;
            return path.kind;
        }
    }
    const std::string type = PcmType();
    for (const PathRow& path : kPaths)
        if (path.alsaType != nullptr && type == path.alsaType) return path.kind;
    return kFallback.kind;
}

bool OutputAnswers(OutputKind kind) { return Row(kind).answers(); }

OutputKind ChosenOutput() {
    bool forced = false;
    const OutputKind preferred = PreferredOutput(forced);
    return forced || OutputAnswers(preferred) ? preferred : kFallback.kind;
}

MMRESULT QueryOutput(const PcmFormat& format) {
    return OnChosenPath([&](const PathRow& path) { return path.query(format); });
}

MMRESULT OpenOutput(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    return OnChosenPath([&](const PathRow& row) { return row.open(format, path); });
}

void CloseQueriedOutput() { CloseQueriedPcm(); }

UINT CountOutputDevices() { return CountDefaultDevices(); }

}  // namespace zem_platform
