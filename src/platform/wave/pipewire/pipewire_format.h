// How the layer's PCM formats (wave/core/pcm_format.h) reach a PipeWire stream:
// the sample format, the channel positions and the limits the server takes,
// those of its own ALSA plugin, so that a format query answers alike on
// either path.
#pragma once

#include "wave/core/pcm_format.h"

#include <spa/param/audio/raw.h>
#include <spa/pod/pod.h>

#include <cstdint>

namespace zem_platform {

// The highest rate PipeWire's ALSA plugin takes.
constexpr unsigned kMostPipeWireRate = 384000;

// False for what the server does not take: more than SPA_AUDIO_MAX_CHANNELS
// channels, or a rate above kMostPipeWireRate. Channels are placed as the
// server's ALSA plugin places them (mono; stereo; quadraphonic; 5.0, 5.1
// and 7.1 with the rear pair before the centre), and others left without
// positions.
bool SpaFormatOf(const PcmFormat& format, spa_audio_info_raw& info);

// The stream's EnumFormat parameter for the format, built into buffer.
const spa_pod* BuildEnumFormat(const spa_audio_info_raw& info, std::uint8_t* buffer, std::uint32_t size);

}  // namespace zem_platform
