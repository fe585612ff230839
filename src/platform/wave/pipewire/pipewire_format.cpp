/*
 * Translates a PCM format into PipeWire's raw audio description and serialises that description
 * into a pod. SpaFormatOf makes its checks before it fills in a field, so BuildEnumFormat should
 * get only a description for which it returned true.
 */
#include "wave/pipewire/pipewire_format.h"

#include <spa/param/audio/format-utils.h>

namespace zem_platform {

namespace {

bool SpaSampleFormatOf(SampleKind kind, spa_audio_format& sample) {
    switch (kind) {
        case SampleKind::U8: sample = SPA_AUDIO_FORMAT_U8; return true;
        case SampleKind::S16LE: sample = SPA_AUDIO_FORMAT_S16_LE; return true;
        case SampleKind::S24LE3: sample = SPA_AUDIO_FORMAT_S24_LE; return true;  // packed in 3 bytes
        case SampleKind::S32LE: sample = SPA_AUDIO_FORMAT_S32_LE; return true;
    }
    // A kind outside the cases leaves sample unset, so the caller must not read it.
    return false;
}

// False when the count has no positions of its own.
bool PlaceChannels(spa_audio_info_raw& info) {
    std::uint32_t* position = info.position;
    // Larger layouts fall through to smaller ones: 6 sets slot 5, then 4, then 2 and 3, then 0 and
    // 1, giving FL FR RL RR FC LFE. Counts such as 3 and 7 write nothing.
    switch (info.channels) {
        case 1: position[0] = SPA_AUDIO_CHANNEL_MONO; return true;
        case 8:
            position[6] = SPA_AUDIO_CHANNEL_SL;
            position[7] = SPA_AUDIO_CHANNEL_SR;
            [[fallthrough]];
        case 6: position[5] = SPA_AUDIO_CHANNEL_LFE; [[fallthrough]];
        case 5: position[4] = SPA_AUDIO_CHANNEL_FC; [[fallthrough]];
        case 4:
            position[2] = SPA_AUDIO_CHANNEL_RL;
            position[3] = SPA_AUDIO_CHANNEL_RR;
            [[fallthrough]];
        case 2:
            position[0] = SPA_AUDIO_CHANNEL_FL;
            position[1] = SPA_AUDIO_CHANNEL_FR;
            return true;
        default: return false;
    }
}

}  // namespace

bool SpaFormatOf(const PcmFormat& format, spa_audio_info_raw& info) {
    // Cleared first, so a refused format leaves zeroes and no stale flag or position survives.
    info = spa_audio_info_raw{};
    spa_audio_format sample;
    if (!SpaSampleFormatOf(format.sample, sample)) return false;
    if (format.channels == 0 || format.channels > SPA_AUDIO_MAX_CHANNELS) return false;
    if (format.rate == 0 || format.rate > kMostPipeWireRate) return false;
    info.format = sample;
    info.rate = format.rate;
    info.channels = format.channels;
    if (!PlaceChannels(info)) info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    return true;
}

// The pod lies inside buffer, which must outlive its use.
const spa_pod* BuildEnumFormat(const spa_audio_info_raw& info, std::uint8_t* buffer, std::uint32_t size) {
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, size);
    spa_audio_info_raw copy = info;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &copy);
}

}  // namespace zem_platform
