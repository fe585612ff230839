// The libpulse calls the PulseAudio path makes, reached through one table
// so that tests can stand in for the server at any step. libpulse is loaded
// at run time (dlopen of libpulse.so.0), so nothing links it: where it is
// missing, or lacks a call, the table is incomplete and the path is not
// there. Nothing of it leaves the shared library.
#pragma once

#include <pulse/pulseaudio.h>

// Each call once: X(field, libpulse function). The table's fields, what is
// looked up in libpulse and the field names tests assign all come from
// here, each entry filled by name.
// clang-format off
#define ZEM_PULSE_CALLS(X)                                              \
    X(threaded_mainloop_new, pa_threaded_mainloop_new)                  \
    X(threaded_mainloop_free, pa_threaded_mainloop_free)                \
    X(threaded_mainloop_start, pa_threaded_mainloop_start)              \
    X(threaded_mainloop_stop, pa_threaded_mainloop_stop)                \
    X(threaded_mainloop_lock, pa_threaded_mainloop_lock)                \
    X(threaded_mainloop_unlock, pa_threaded_mainloop_unlock)            \
    X(threaded_mainloop_wait, pa_threaded_mainloop_wait)                \
    X(threaded_mainloop_signal, pa_threaded_mainloop_signal)            \
    X(threaded_mainloop_get_api, pa_threaded_mainloop_get_api)          \
    X(threaded_mainloop_in_thread, pa_threaded_mainloop_in_thread)      \
    X(threaded_mainloop_set_name, pa_threaded_mainloop_set_name)        \
    X(context_new, pa_context_new)                                      \
    X(context_unref, pa_context_unref)                                  \
    X(context_set_state_callback, pa_context_set_state_callback)        \
    X(context_get_state, pa_context_get_state)                          \
    X(context_errno, pa_context_errno)                                  \
    X(context_connect, pa_context_connect)                              \
    X(context_disconnect, pa_context_disconnect)                        \
    X(context_rttime_new, pa_context_rttime_new)                        \
    X(context_rttime_restart, pa_context_rttime_restart)                \
    X(rtclock_now, pa_rtclock_now)                                      \
    X(sample_spec_valid, pa_sample_spec_valid)                          \
    X(channel_map_init_extend, pa_channel_map_init_extend)              \
    X(stream_new, pa_stream_new)                                        \
    X(stream_unref, pa_stream_unref)                                    \
    X(stream_set_state_callback, pa_stream_set_state_callback)          \
    X(stream_set_write_callback, pa_stream_set_write_callback)          \
    X(stream_get_state, pa_stream_get_state)                            \
    X(stream_connect_playback, pa_stream_connect_playback)              \
    X(stream_disconnect, pa_stream_disconnect)                          \
    X(stream_get_buffer_attr, pa_stream_get_buffer_attr)                \
    X(stream_writable_size, pa_stream_writable_size)                    \
    X(stream_begin_write, pa_stream_begin_write)                        \
    X(stream_cancel_write, pa_stream_cancel_write)                      \
    X(stream_write, pa_stream_write)                                    \
    X(stream_update_timing_info, pa_stream_update_timing_info)          \
    X(stream_get_timing_info, pa_stream_get_timing_info)                \
    X(stream_cork, pa_stream_cork)                                      \
    X(stream_drain, pa_stream_drain)                                    \
    X(stream_set_buffer_attr, pa_stream_set_buffer_attr)                \
    X(operation_unref, pa_operation_unref)                              \
    X(operation_cancel, pa_operation_cancel)
// clang-format on

namespace zem_platform {

struct PulseCalls {
#define ZEM_PULSE_CALL_FIELD(field, function) decltype(&function) field = nullptr;
    ZEM_PULSE_CALLS(ZEM_PULSE_CALL_FIELD)
#undef ZEM_PULSE_CALL_FIELD
};

// libpulse's own functions, looked up once; every entry null where
// libpulse.so.0 cannot be loaded, and those it lacks null. Loading it also
// sends libpulse's own messages nowhere (pulse_calls.cpp says how).
const PulseCalls& LibpulseCalls();

// The table in use. Entries are replaced only while no PulseAudio stream
// is open.
PulseCalls& pulse();

// Every entry of the table in use is there: the path can be taken.
bool PulseCallsComplete();

}  // namespace zem_platform
