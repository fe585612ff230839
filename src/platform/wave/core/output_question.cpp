// The questions' half of the path table: the one place the questions reach
// the backends, each by the header of what it answers.
#include "wave/core/output_question.h"

#include "wave/alsa/alsa_output.h"
#include "wave/pipewire/pipewire_question.h"
#include "wave/pulse/pulse_question.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zem_platform {

namespace {

constexpr const char* kForcedOutputVariable = "ZEM_TAMREL_OUTPUT";

struct QuestionRow {
    OutputKind kind;
    const char* name;      // as ZEM_TAMREL_OUTPUT gives it
    const char* alsaType;  // its server's ALSA plugin, as ALSA's configuration names it; none for ALSA
    bool (*answers)();
    MMRESULT (*takes)(const PcmFormat&);  // none for ALSA
};

// ALSA's PCM is only asked at the open.
bool AlsaAnswers() { return true; }

// ALSA first: the path every other falls back to.
constexpr QuestionRow kPaths[] = {
    {OutputKind::Alsa, "alsa", nullptr, &AlsaAnswers, nullptr},
    {OutputKind::PulseAudio, "pulseaudio", "pulse", &PulseAudioAnswers, &PulseAudioTakes},
    {OutputKind::PipeWire, "pipewire", "pipewire", &PipeWireAnswers, &PipeWireTakes},
};
constexpr OutputKind kFallback = OutputKind::Alsa;

const QuestionRow& Row(OutputKind kind) {
    for (const QuestionRow& path : kPaths)
        if (path.kind == kind) return path;
    return kPaths[0];
}

}  // namespace

const char* OutputName(OutputKind kind) { return Row(kind).name; }

OutputKind PreferredOutput(bool& forced) {
    forced = false;
    const char* wanted = std::getenv(kForcedOutputVariable);
    for (const QuestionRow& path : kPaths) {
        if (wanted != nullptr && std::strcmp(wanted, path.name) == 0) {
            forced = true;
            return path.kind;
        }
    }
    const std::string type = PcmType();
    for (const QuestionRow& path : kPaths)
        if (path.alsaType != nullptr && type == path.alsaType) return path.kind;
    return kFallback;
}

bool OutputAnswers(OutputKind kind) { return Row(kind).answers(); }

OutputKind ChosenOutput() {
    bool forced = false;
    const OutputKind preferred = PreferredOutput(forced);
    return forced || OutputAnswers(preferred) ? preferred : kFallback;
}

MMRESULT ServerTakes(OutputKind kind, const PcmFormat& format) {
    const QuestionRow& row = Row(kind);
    return row.takes == nullptr ? MMSYSERR_NODRIVER : row.takes(format);
}

}  // namespace zem_platform
