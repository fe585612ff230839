// The table of libpipewire calls, loaded at run time.
#include "wave/pipewire/pipewire_calls.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zem_platform {

namespace {

constexpr const char* kLibrary = "libpipewire-0.3.so.0";

// Never closed: the library's threads may outlive any one device.
bool LoadLibpipewire(PipeWireCalls& calls) {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return false;
    bool found = true;
#define ZEM_PIPEWIRE_CALL_LOOKUP(field, function)                                 \
  calls.field = reinterpret_cast<decltype(&function)>(dlsym(library, #function)); \
  found = found && calls.field != nullptr;
    ZEM_PIPEWIRE_LIBRARY_CALLS(ZEM_PIPEWIRE_CALL_LOOKUP)
#undef ZEM_PIPEWIRE_CALL_LOOKUP
#define ZEM_PIPEWIRE_CALL_OWN(field, function) calls.field = &function;
    ZEM_PIPEWIRE_INLINE_CALLS(ZEM_PIPEWIRE_CALL_OWN)
#undef ZEM_PIPEWIRE_CALL_OWN
    return found;
}

// Where PipeWire keeps the modules and plugins a context loads.
bool IsPipeWireModule(const char* path) {
    return std::strstr(path, "/pipewire-0.3/") != nullptr || std::strstr(path, "/spa-0.2/") != nullptr;
}

int CollectPipeWireModule(dl_phdr_info* info, size_t, void* modules) {
    if (info->dlpi_name != nullptr && IsPipeWireModule(info->dlpi_name))
        static_cast<std::vector<std::string>*>(modules)->push_back(info->dlpi_name);
    return 0;
}

}  // namespace

int AddCoreListener(pw_core* core, spa_hook* listener, const pw_core_events* events, void* data) {
    return pw_core_add_listener(core, listener, events, data);
}

int SyncCore(pw_core* core, int seq) { return pw_core_sync(core, PW_ID_CORE, seq); }

const PipeWireCalls* LibpipewireCalls() {
    static const PipeWireCalls* const calls = [] {
        static PipeWireCalls loaded;
        return LoadLibpipewire(loaded) ? &loaded : nullptr;
    }();
    return calls;
}

PipeWireCalls& pipewire() {
    static PipeWireCalls calls = LibpipewireCalls() != nullptr ? *LibpipewireCalls() : PipeWireCalls{};
    return calls;
}

bool PipeWireReady() {
    static std::once_flag initialised;
    if (pipewire().init == nullptr) return false;
    std::call_once(initialised, [] {
        pipewire().init(nullptr, nullptr);
        SilencePipeWire();
    });
    return true;
}

void SilencePipeWire() { pipewire().log_set_level(SPA_LOG_LEVEL_NONE); }

void KeepPipeWireModulesLoaded() {
    static std::mutex mutex;
    static bool kept = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (kept) return;
    // Collected first: the loader's lock is held while it lists its objects.
    std::vector<std::string> modules;
    dl_iterate_phdr(&CollectPipeWireModule, &modules);
    for (const std::string& module : modules) dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // A test's stand-in for the context loads nothing; a later real one may.
    kept = !modules.empty();
}

}  // namespace zem_platform
