// Preloaded into zem-play by the tests: appends "open" and "close" lines to
// the file named by ZEM_ALSA_OPEN_LOG for every PCM opened through
// snd_pcm_open, so a test can see whether each device was closed again.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::mutex g_mutex;
std::set<snd_pcm_t*>& OpenPcms() {
    static auto* pcms = new std::set<snd_pcm_t*>;  // never destroyed: closes may come late
    return *pcms;
}

void Log(const char* what) {
    const char* path = std::getenv("ZEM_ALSA_OPEN_LOG");
    if (path == nullptr) return;
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", what);
        std::fclose(log);
    }
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int snd_pcm_open(snd_pcm_t** pcm, const char* name,
                                                                   snd_pcm_stream_t stream, int mode) {
    static const auto next = Next<int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open");
    const int result = next(pcm, name, stream, mode);
    if (result == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        OpenPcms().insert(*pcm);
        Log("open");
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int snd_pcm_close(snd_pcm_t* pcm) {
    static const auto next = Next<int (*)(snd_pcm_t*)>("snd_pcm_close");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (OpenPcms().erase(pcm) == 1) Log("close");
    }
    return next(pcm);
}
