// Which ALSA PCM the library plays on: the one ZEM_TAMREL_ALSA_DEVICE names,
// or "default" when it is unset or empty. Read at every open, never kept, so
// a host may choose another PCM before each playback cycle. Shared with
// zem-play, whose device check must ask the PCM the library will open.
#pragma once

#include <cstdlib>

namespace zem_pcm {

inline constexpr char kAlsaPcmVariable[] = "ZEM_TAMREL_ALSA_DEVICE";
inline constexpr char kDefaultAlsaPcm[] = "default";

// Valid until the environment is next changed.
inline const char* AlsaPcmName() {
    const char* name = std::getenv(kAlsaPcmVariable);
    return name != nullptr && *name != '\0' ? name : kDefaultAlsaPcm;
}

}  // namespace zem_pcm
