// A host built as an MSVC host is, through zem_tamrel.lib: compiled by clang
// in MSVC mode and linked by lld-link. No MSVC C runtime is installed here,
// so it has none: it uses only a few KERNEL32 and WINMM functions. It
// checks that the decorated imports bind and carry their arguments: the
// version text, init's results, and that a block of 8-bit mono audio at
// 22050 Hz reaches the capture file the test runner points it at.
#include "zem_tamrel.h"

extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* buffer,
                                                                      unsigned long size);
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, unsigned long access, unsigned long share,
                                                  void* security, unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size, unsigned long* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);

// WINMM, only for the warm-up below; the format record is byte-packed.
#pragma pack(push, 1)
struct PcmFormat {
    unsigned short formatTag, channels;
    unsigned long samplesPerSec, avgBytesPerSec;
    unsigned short blockAlign, bitsPerSample, extraSize;
};
#pragma pack(pop)
__declspec(dllimport) unsigned __stdcall waveOutOpen(void** device, unsigned deviceId, const PcmFormat* format,
                                                     unsigned long long callback, unsigned long long instance,
                                                     unsigned long flags);
__declspec(dllimport) unsigned __stdcall waveOutClose(void* device);
}

namespace {
constexpr unsigned long kGenericRead = 0x80000000;
constexpr unsigned long kShareReadWrite = 0x3;
constexpr unsigned long kOpenExisting = 3;
void* const kInvalidHandle = reinterpret_cast<void*>(-1);

constexpr unsigned kRate = 22050;
constexpr unsigned kBlockBytes = kRate / 5;  // 200 ms, one byte per frame
// Enough for the block and the silence Wine writes after it.
constexpr unsigned kCaptureBytes = kBlockBytes + kRate / 5;

unsigned char g_block[kBlockBytes];
unsigned char g_capture[kCaptureBytes];
char g_path[1024];

bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) return false;
    }
    return true;
}

// Reads the first bytes of the capture file into g_capture; returns how many.
unsigned long ReadCapture() {
    unsigned long length = GetEnvironmentVariableA("ZEM_CAPTURE_DIR", g_path, 900);
    if (length == 0 || length >= 900) return 0;
    const char* name = "/out-22050-1-8-U8.raw";
    for (; *name != '\0'; ++name) g_path[length++] = *name;
    g_path[length] = '\0';
    void* file = CreateFileA(g_path, kGenericRead, kShareReadWrite, nullptr, kOpenExisting, 0, nullptr);
    if (file == kInvalidHandle) return 0;
    unsigned long total = 0;
    unsigned long read = 0;
    while (total < kCaptureBytes && ReadFile(file, g_capture + total, kCaptureBytes - total, &read, nullptr) != 0 &&
           read > 0) {
        total += read;
    }
    CloseHandle(file);
    return total;
}

// Wine loads its audio driver in the first open of a process, which can
// outlast the library's bounded wait for the worker's open.
void WarmUpAudio() {
    const PcmFormat format{1, 1, kRate, kRate, 1, 8, 0};
    void* device = nullptr;
    if (waveOutOpen(&device, 0xFFFFFFFF, &format, 0, 0, 0) == 0) waveOutClose(device);
}

unsigned Run() {
    WarmUpAudio();
    if (!StartsWith(zem_tamrel_get_version(), "zem_player_sdk Build at ")) return 10;
    if (zem_tamrel_init(1, kRate, 8) != 0) return 11;
    if (zem_tamrel_init(2, 44100, 16) != -1) return 12;

    for (unsigned i = 0; i < kBlockBytes; ++i) g_block[i] = static_cast<unsigned char>(i * 7 + 1);
    zem_tamrel_play(g_block, kBlockBytes);
    // Bounded wait until the block and some silence after it have been captured.
    unsigned long captured = 0;
    for (int tries = 0; tries < 500 && captured < kCaptureBytes; ++tries) {
        Sleep(10);
        captured = ReadCapture();
    }
    zem_tamrel_release();

    if (captured < kCaptureBytes) return 13;
    for (unsigned i = 0; i < kBlockBytes; ++i) {
        if (g_capture[i] != g_block[i]) return 14;
    }
    return 0;
}
}  // namespace

extern "C" void HostMain() { ExitProcess(Run()); }
