// Preloaded into zem-play by the tests: appends an "open" line to the file
// named by ZEM_ALSA_OPEN_LOG for every PCM opened through snd_pcm_open, and
// a "close FRAMES" line when it is closed, with the frames snd_pcm_writei
// took on it, so a test can see whether each device was closed again and
// what reached it.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
// Frames written to each open PCM.
std::map<snd_pcm_t*, unsigned long long>& OpenPcms() {
    static auto* pcms = new std::map<snd_pcm_t*, unsigned long long>;  // never destroyed: closes may come late
    return *pcms;
}

void Log(const std::string& what) {
    const char* path = std::getenv("ZEM_ALSA_OPEN_LOG");
    if (path == nullptr) return;
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", what.c_str());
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
        OpenPcms()[*pcm] = 0;
        Log("open");
    }
    return result;
}

extern "C" __attribute__((visibility("default"))) int snd_pcm_close(snd_pcm_t* pcm) {
    static const auto next = Next<int (*)(snd_pcm_t*)>("snd_pcm_close");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto open = OpenPcms().find(pcm);
        if (open != OpenPcms().end()) {
            Log("close " + std::to_string(open->second));
            OpenPcms().erase(open);
        }
    }
    return next(pcm);
}

extern "C" __attribute__((visibility("default"))) snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* frames,
                                                                                   snd_pcm_uframes_t count) {
    static const auto next = Next<snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
    const snd_pcm_sframes_t written = next(pcm, frames, count);
    if (written > 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto open = OpenPcms().find(pcm);
        if (open != OpenPcms().end()) open->second += static_cast<unsigned long long>(written);
    }
    return written;
}
