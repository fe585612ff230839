// The libpipewire calls the PipeWire output path makes, reached through one
// table so that a test linking the layer statically can stand in for the
// server at any step. libpipewire is loaded at run time (dlopen of
// libpipewire-0.3.so.0): nothing links it, and a machine without it has no
// PipeWire path. The loop's calls (pw_loop_*) are inline in its headers,
// reached through the loop object itself, and stay out of the table.
#pragma once

#include <pipewire/pipewire.h>

namespace zem_platform {

// The core's calls that the headers make inline, through the core proxy's
// interface; the table holds them as functions so that a test can replace
// them as it does the others.
int AddCoreListener(pw_core* core, spa_hook* listener, const pw_core_events* events, void* data);
int SyncCore(pw_core* core, int seq);

// Each call once: X(field, function). The table's fields, its defaults and
// the field names tests assign all come from here. The libpipewire calls
// are looked up by their names...
// clang-format off
#define ZEM_PIPEWIRE_LIBRARY_CALLS(X)                     \
    X(init, pw_init)                                      \
    X(log_set_level, pw_log_set_level)                    \
    X(loop_new, pw_loop_new)                              \
    X(loop_destroy, pw_loop_destroy)                      \
    X(context_new, pw_context_new)                        \
    X(context_destroy, pw_context_destroy)                \
    X(context_connect, pw_context_connect)                \
    X(context_get_data_loop, pw_context_get_data_loop)    \
    X(data_loop_get_loop, pw_data_loop_get_loop)          \
    X(core_disconnect, pw_core_disconnect)                \
    X(properties_new, pw_properties_new)                  \
    X(stream_new, pw_stream_new)                          \
    X(stream_add_listener, pw_stream_add_listener)        \
    X(stream_connect, pw_stream_connect)                  \
    X(stream_set_active, pw_stream_set_active)            \
    X(stream_update_properties, pw_stream_update_properties) \
    X(stream_dequeue_buffer, pw_stream_dequeue_buffer)    \
    X(stream_queue_buffer, pw_stream_queue_buffer)        \
    X(stream_get_time_n, pw_stream_get_time_n)            \
    X(stream_flush, pw_stream_flush)                      \
    X(stream_destroy, pw_stream_destroy)
// ...and these are the project's own, above.
#define ZEM_PIPEWIRE_INLINE_CALLS(X)                      \
    X(core_add_listener, AddCoreListener)                 \
    X(core_sync, SyncCore)
// clang-format on

struct PipeWireCalls {
#define ZEM_PIPEWIRE_CALL_FIELD(field, function) decltype(&function) field = nullptr;
    ZEM_PIPEWIRE_LIBRARY_CALLS(ZEM_PIPEWIRE_CALL_FIELD)
    ZEM_PIPEWIRE_INLINE_CALLS(ZEM_PIPEWIRE_CALL_FIELD)
#undef ZEM_PIPEWIRE_CALL_FIELD
};

// libpipewire's own calls, loaded at the first use; null when the library
// or one of its calls is missing.
const PipeWireCalls* LibpipewireCalls();

// The table in use: libpipewire's, or every entry null without it. Entries
// are replaced only while no device is open.
PipeWireCalls& pipewire();

// Readies libpipewire once for the process (pw_init) and silences its
// logging, which would otherwise go to stderr; again after each context is
// made, since a context applies the log level of its configuration. False
// without libpipewire.
bool PipeWireReady();
void SilencePipeWire();

// A context loads the modules and plugins of PipeWire's client
// configuration and its end unloads them again, which would make every
// open pay for loading them anew (most of its time). Called once a context
// is made: whatever it loaded stays loaded for the life of the process.
void KeepPipeWireModulesLoaded();

}  // namespace zem_platform
