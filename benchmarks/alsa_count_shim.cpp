// Preloaded into a benchmark (LD_PRELOAD), counts what every player in the
// process (the library, raw ALSA, SDL2) got through libasound's write and
// recovery calls, and passes each call on to libasound unchanged. It links
// nothing: libasound's own functions are looked up on first use.
#include "alsa_counts.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long long> g_framesAccepted{0}, g_soundAccepted{0}, g_underruns{0}, g_failedRecoveries{0};
std::atomic<long long> g_lastAcceptedNs{0};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs as the process ends, after its exit handlers (the library's play-out
// among them).
__attribute__((destructor)) void ReportAtExit() {
    const char* path = std::getenv(ZEM_ALSA_COUNTS_AT_EXIT);
    if (path == nullptr) return;
    if (std::FILE* report = std::fopen(path, "w")) {
        std::fprintf(report, "frames_accepted %lld last_accepted_ns %lld ended_ns %lld\n", g_framesAccepted.load(),
                     g_lastAcceptedNs.load(), MonotonicNs());
        std::fclose(report);
    }
}

// libasound's own function of that name: behind the shim when the program
// links libasound, else in the copy a library loaded for itself.
template <typename Function>
Function Next(const char* name) {
    void* function = dlsym(RTLD_NEXT, name);
    if (function == nullptr) function = dlsym(dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL), name);
    return reinterpret_cast<Function>(function);
}

// Frames among the first count of buffer with a byte other than zero.
long long SoundFrames(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t count) {
    static const auto framesToBytes = Next<ssize_t (*)(snd_pcm_t*, snd_pcm_sframes_t)>("snd_pcm_frames_to_bytes");
    const ssize_t frameBytes = framesToBytes(pcm, 1);
    if (frameBytes <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    long long sound = 0;
    for (snd_pcm_uframes_t frame = 0; frame < count; ++frame, bytes += frameBytes) {
        for (ssize_t i = 0; i < frameBytes; ++i) {
            if (bytes[i] != 0) {
                ++sound;
                break;
            }
        }
    }
    return sound;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer,
                                                                        snd_pcm_uframes_t size) {
    static const auto next = Next<snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
    const snd_pcm_sframes_t written = next(pcm, buffer, size);
    if (written > 0) {
        g_lastAcceptedNs = MonotonicNs();
        g_framesAccepted += written;
        g_soundAccepted += SoundFrames(pcm, buffer, static_cast<snd_pcm_uframes_t>(written));
    }
    return written;
}

__attribute__((visibility("default"))) int snd_pcm_recover(snd_pcm_t* pcm, int error, int silent) {
    static const auto next = Next<int (*)(snd_pcm_t*, int, int)>("snd_pcm_recover");
    if (error == -EPIPE || error == -ESTRPIPE) ++g_underruns;
    const int result = next(pcm, error, silent);
    if (result < 0) ++g_failedRecoveries;
    return result;
}

__attribute__((visibility("default"))) AlsaCounts zem_bench_alsa_counts() {
    AlsaCounts counts;
    counts.framesAccepted = g_framesAccepted;
    counts.soundAccepted = g_soundAccepted;
    counts.underruns = g_underruns;
    counts.failedRecoveries = g_failedRecoveries;
    counts.lastAcceptedNs = g_lastAcceptedNs;
    return counts;
}

}  // extern "C"
