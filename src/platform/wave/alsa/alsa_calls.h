// The libasound calls the ALSA wave layer and the format question
// (alsa_pcm_format.h) make, reached through one table so that a test
// linking the layer statically can stand in for the device at any step.
// Nothing of it leaves the shared library.
#pragma once

#include <alsa/asoundlib.h>

// Each call once: X(field, libasound function). The table's fields, its
// libasound defaults and the field names tests assign all come from here,
// each entry filled by name.
// clang-format off
#define ZEM_ALSA_CALLS(X)                                                     \
    X(open, snd_pcm_open)                                                     \
    X(writei, snd_pcm_writei)                                                 \
    X(delay, snd_pcm_delay)                                                   \
    X(state, snd_pcm_state)                                                   \
    X(start, snd_pcm_start)                                                   \
    X(recover, snd_pcm_recover)                                               \
    X(drop, snd_pcm_drop)                                                     \
    X(drain, snd_pcm_drain)                                                   \
    X(prepare, snd_pcm_prepare)                                               \
    X(close, snd_pcm_close)                                                   \
    X(hw_params_malloc, snd_pcm_hw_params_malloc)                             \
    X(hw_params_free, snd_pcm_hw_params_free)                                 \
    X(hw_params_any, snd_pcm_hw_params_any)                                   \
    X(hw_params_test_access, snd_pcm_hw_params_test_access)                   \
    X(hw_params_test_format, snd_pcm_hw_params_test_format)                   \
    X(hw_params_test_channels, snd_pcm_hw_params_test_channels)               \
    X(hw_params_test_rate, snd_pcm_hw_params_test_rate)                       \
    X(hw_params_set_rate_resample, snd_pcm_hw_params_set_rate_resample)       \
    X(hw_params_set_access, snd_pcm_hw_params_set_access)                     \
    X(hw_params_set_format, snd_pcm_hw_params_set_format)                     \
    X(hw_params_set_channels, snd_pcm_hw_params_set_channels)                 \
    X(hw_params_set_rate, snd_pcm_hw_params_set_rate)                         \
    X(hw_params_set_buffer_time_near, snd_pcm_hw_params_set_buffer_time_near) \
    X(hw_params_set_periods_near, snd_pcm_hw_params_set_periods_near)         \
    X(hw_params, snd_pcm_hw_params)                                           \
    X(hw_params_get_buffer_size, snd_pcm_hw_params_get_buffer_size)           \
    X(hw_params_get_period_size, snd_pcm_hw_params_get_period_size)           \
    X(sw_params_malloc, snd_pcm_sw_params_malloc)                             \
    X(sw_params_free, snd_pcm_sw_params_free)                                 \
    X(sw_params_current, snd_pcm_sw_params_current)                           \
    X(sw_params_set_start_threshold, snd_pcm_sw_params_set_start_threshold)   \
    X(sw_params_set_avail_min, snd_pcm_sw_params_set_avail_min)               \
    X(sw_params, snd_pcm_sw_params)                                           \
    X(config_update_ref, snd_config_update_ref)                               \
    X(config_unref, snd_config_unref)                                         \
    X(config_search_definition, snd_config_search_definition)                 \
    X(config_search, snd_config_search)                                       \
    X(config_get_string, snd_config_get_string)                               \
    X(config_delete, snd_config_delete)
// clang-format on

namespace zem_platform {

struct AlsaCalls {
#define ZEM_ALSA_CALL_FIELD(field, function) decltype(&function) field = nullptr;
    ZEM_ALSA_CALLS(ZEM_ALSA_CALL_FIELD)
#undef ZEM_ALSA_CALL_FIELD
};

// libasound's own functions.
const AlsaCalls& LibasoundCalls();

// The table in use. Entries are replaced only while no device is open.
AlsaCalls& alsa();

}  // namespace zem_platform
