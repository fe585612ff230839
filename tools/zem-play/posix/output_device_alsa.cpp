// The ALSA PCM the library plays on (alsa_pcm_name.h): "default" unless
// ZEM_TAMREL_ALSA_DEVICE, which -D sets, names another.
#include "output_device.h"

#include "wave/alsa/alsa_pcm_format.h"
#include "wave/alsa/alsa_pcm_name.h"
#include "wave/core/output_question.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// libasound prints its own errors on stderr; the player says what matters.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

std::string PcmShownName() {
    const std::string name = zem_pcm::AlsaPcmName();
    return name == zem_pcm::kDefaultAlsaPcm ? "ALSA's default output" : "ALSA's PCM '" + name + "'";
}

snd_pcm_t* OpenLibraryPcm(std::string& reason) {
    snd_lib_error_set_handler(&IgnoreAlsaError);
    snd_pcm_t* pcm = nullptr;
    const int result = snd_pcm_open(&pcm, zem_pcm::AlsaPcmName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) {
        reason = PcmShownName() + " cannot be opened: " + snd_strerror(result);
        return nullptr;
    }
    return pcm;
}

// A hint's field, freed here; empty when the hint has none.
std::string HintField(const void* hint, const char* field) {
    char* value = snd_device_name_get_hint(hint, field);
    if (value == nullptr) return {};
    const std::string text = value;
    std::free(value);
    return text;
}

// The library's next open takes a sound server's own stream, not ALSA's PCM.
bool ServerPathChosen() { return zem_platform::ChosenOutput() != zem_platform::OutputKind::Alsa; }

}  // namespace

const bool kQueuedAudioPlaysOutAtExit = true;

bool ChooseOutputDevice(const std::string& name, std::string& reason) {
    if (setenv(zem_pcm::kAlsaPcmVariable, name.c_str(), 1) == 0) return true;
    reason = std::string("cannot set ") + zem_pcm::kAlsaPcmVariable + ": " + std::strerror(errno);
    return false;
}

// As aplay -L lists them: the PCMs of ALSA's configuration and of the cards
// that have a hint, but none for capture only.
bool ListOutputDevices(std::string& listing, std::string& reason) {
    snd_lib_error_set_handler(&IgnoreAlsaError);
    void** hints = nullptr;
    const int result = snd_device_name_hint(-1, "pcm", &hints);
    if (result < 0) {
        reason = std::string("ALSA lists no PCMs: ") + snd_strerror(result);
        return false;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::string name = HintField(*hint, "NAME");
        const std::string direction = HintField(*hint, "IOID");  // none: both ways
        if (name.empty() || (!direction.empty() && direction != "Output")) continue;
        listing += name + "\n";
        std::string description = HintField(*hint, "DESC");
        if (description.empty()) continue;
        for (std::size_t at = 0; (at = description.find('\n', at)) != std::string::npos; at += 5)
            description.replace(at, 1, "\n    ");
        listing += "    " + description + "\n";
    }
    snd_device_name_free_hint(hints);
    return true;
}

bool OutputDeviceAvailable(std::string& reason) {
    // A server's own stream needs no ALSA PCM; whether that server answers
    // is OutputPathName's question.
    if (ServerPathChosen()) return true;
    snd_pcm_t* pcm = OpenLibraryPcm(reason);
    if (pcm == nullptr) return false;
    snd_pcm_close(pcm);
    return true;
}

// The library's own choice, so the name is that of the path its next open
// takes.
bool OutputPathName(std::string& name, std::string& reason) {
    bool forced = false;
    const zem_platform::OutputKind preferred = zem_platform::PreferredOutput(forced);
    if (forced && !zem_platform::OutputAnswers(preferred)) {
        reason = std::string("ZEM_TAMREL_OUTPUT is ") + zem_platform::OutputName(preferred) +
                 ", whose server does not answer";
        return false;
    }
    name = zem_platform::OutputName(zem_platform::ChosenOutput());
    return true;
}

bool OutputStillAnswers(std::string& reason) {
    bool forced = false;
    const zem_platform::OutputKind preferred = zem_platform::PreferredOutput(forced);
    if (preferred == zem_platform::OutputKind::Alsa || zem_platform::OutputAnswers(preferred)) return true;
    reason = std::string("the ") + zem_platform::OutputName(preferred) + " server stopped answering";
    return false;
}

// The library's own question, so the answer is the one its format query
// gives: ALSA's PCM's, or the chosen server's.
bool OutputDeviceTakes(const PcmFormat& format, std::string& reason) {
    zem_platform::PcmFormat alsaFormat{};
    if (!zem_platform::PcmFormatOf(format.channels, format.rate, format.bits, alsaFormat)) {
        reason = "the library does not play " + Describe(format);
        return false;
    }
    // A server's answer is asked on a connection closed again at once; one
    // that is not forced and has gone meanwhile leaves the answer to ALSA's
    // PCM, as the library's open would.
    bool forced = false;
    zem_platform::PreferredOutput(forced);
    const zem_platform::OutputKind chosen = zem_platform::ChosenOutput();
    if (chosen != zem_platform::OutputKind::Alsa) {
        const MMRESULT taken = zem_platform::ServerTakes(chosen, alsaFormat);
        if (taken == MMSYSERR_NOERROR) return true;
        if (taken != MMSYSERR_NODRIVER || forced) {
            reason =
                std::string("the ") + zem_platform::OutputName(chosen) + " stream does not take " + Describe(format);
            return false;
        }
    }
    snd_pcm_t* pcm = OpenLibraryPcm(reason);
    if (pcm == nullptr) return false;
    const bool takes = zem_pcm::TestAlsaPcmFormat(pcm, alsaFormat) == 0;
    snd_pcm_close(pcm);
    if (!takes) reason = PcmShownName() + " does not take " + Describe(format);
    return takes;
}
