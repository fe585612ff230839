// What the layer reads of ALSA's configuration without opening a PCM, and
// the handler that keeps libasound quiet meanwhile: shared by the path table's
// questions (zem-play's too) and the ALSA path.
#include "wave/alsa/alsa_calls.h"
#include "wave/alsa/alsa_output.h"
#include "wave/alsa/alsa_pcm.h"
#include "wave/alsa/alsa_pcm_name.h"

#include <cstdarg>

// alsa/error.h declares snd_lib_error_set_local outside its extern "C" block;
// reach the C symbol under a name of our own.
extern "C" snd_local_error_handler_t SetLocalAlsaErrorHandler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

namespace zem_platform {

namespace {

void IgnoreAlsaError(const char*, int, const char*, int, const char*, va_list) {}

}  // namespace

QuietAlsa::QuietAlsa() : previous_(SetLocalAlsaErrorHandler(&IgnoreAlsaError)) {}
QuietAlsa::~QuietAlsa() { SetLocalAlsaErrorHandler(previous_); }

std::string PcmType() {
    const AlsaCalls& calls = alsa();
    QuietAlsa quiet;
    snd_config_t* top = nullptr;
    if (calls.config_update_ref(&top) < 0) return std::string();
    std::string type;
    snd_config_t* definition = nullptr;
    if (calls.config_search_definition(top, "pcm", zem_pcm::AlsaPcmName(), &definition) >= 0) {
        snd_config_t* typeNode = nullptr;
        const char* value = nullptr;
        if (calls.config_search(definition, "type", &typeNode) >= 0 && calls.config_get_string(typeNode, &value) >= 0 &&
            value != nullptr)
            type = value;
        calls.config_delete(definition);
    }
    calls.config_unref(top);
    return type;
}

}  // namespace zem_platform
