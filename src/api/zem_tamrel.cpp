// The exported functions, the library's one CWaveOut and its version text.
#include "zem_tamrel.h"

#include "wave_out.h"

#include <cstdio>

// Never destroyed: a host thread may still call in while another thread
// runs exit, after the exit's play-out, so the object must outlive the
// static destructors (its destructor releases nothing anyway).
CWaveOut& g_waveOut = *new CWaveOut;
char g_szVersion[255];

#ifdef _WIN32
namespace {
// Keeps the DLL mapped until the process ends, so a host that unloads it
// with a live worker never leaves that worker running unmapped code.
void PinLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&g_szVersion), &self);
}
}  // namespace
#endif

std::int32_t zem_tamrel_init(std::uint32_t channels, std::uint32_t samplesPerSec, std::uint32_t bitsPerSample) {
    if (!g_waveOut.StartThread(channels, samplesPerSec, bitsPerSample)) return -1;
#ifdef _WIN32
    PinLibrary();
#endif
    return 0;
}

void zem_tamrel_play(const std::uint8_t* data, std::uint64_t length) {
    g_waveOut.Play(data, static_cast<DWORD>(length));
}

void zem_tamrel_release() { g_waveOut.Release(); }

const char* zem_tamrel_get_version() {
    // Formatted once, by the first caller; later callers wait for it.
    static const bool formatted =
        std::snprintf(g_szVersion, sizeof(g_szVersion), "zem_player_sdk Build at %s %s", __TIME__, __DATE__) >= 0;
    (void)formatted;
    return g_szVersion;
}
