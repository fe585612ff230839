// The open's half of the path table: the one place the core reaches the
// backends' opens, each by the header of the entry points it gives the table.
#include "wave/core/output_choice.h"

#include "wave/alsa/alsa_output.h"
#include "wave/pipewire/pipewire_path.h"
#include "wave/pulse/pulse_path.h"

namespace zem_platform {

namespace {

struct PathRow {
    OutputKind kind;
    MMRESULT (*query)(const PcmFormat&);
    MMRESULT (*open)(const PcmFormat&, std::unique_ptr<OutputPath>&);
};

// ALSA first: the path every other falls back to.
constexpr PathRow kPaths[] = {
    {OutputKind::Alsa, &QueryPcm, &OpenAlsa},
    {OutputKind::PulseAudio, &QueryPulseAudio, &OpenPulseAudio},
    {OutputKind::PipeWire, &QueryPipeWire, &OpenPipeWire},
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

MMRESULT QueryOutput(const PcmFormat& format) {
    return OnChosenPath([&](const PathRow& path) { return path.query(format); });
}

MMRESULT OpenOutput(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    return OnChosenPath([&](const PathRow& row) { return row.open(format, path); });
}

void CloseQueriedOutput() { CloseQueriedPcm(); }

UINT CountOutputDevices() { return CountDefaultDevices(); }

}  // namespace zem_platform
