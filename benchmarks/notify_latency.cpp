// How late the worker learns that a block has played: from the moment the
// wave layer's clock says the block's last frame was played (the layer
// stamps it into the header's reserved field) to the worker's OnBlockDone,
// seen here as its call of waveOutUnprepareHeader. Prints one table row.
//
// usage: zem_notify_latency [blocks]   (default 500 blocks of 20 ms)
#include "percentile.h"
#include "wave_out.h"
#include "fixtures/wave_out_peer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_mutex;
std::vector<double> g_latenciesMs;

double NowNs() { return static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count()); }

// The period ALSA's default device gets for the layer's 100 ms of latency.
double DevicePeriodMs(unsigned rate) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return -1;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, 100000) == 0)
        snd_pcm_get_params(pcm, &buffer, &period);
    snd_pcm_close(pcm);
    return period * 1000.0 / rate;
}

}  // namespace

extern "C" {
MMRESULT __real_waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);

MMRESULT __wrap_waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    const double now = NowNs();
    if (header->reserved != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_latenciesMs.push_back((now - static_cast<double>(header->reserved)) / 1e6);
    }
    return __real_waveOutUnprepareHeader(device, header, size);
}
}

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 500;
    constexpr unsigned kRate = 48000;
    const std::vector<BYTE> block(kRate / 50 * 4, 0);

    static CWaveOut waveOut;
    if (!waveOut.StartThread(2, kRate, 16) || !zem_test::WaveOutPeer(waveOut).DeviceOpen()) {
        std::fprintf(stderr, "zem_notify_latency: no output device\n");
        return 1;
    }
    const auto start = Clock::now();
    for (int i = 0; i < blocks; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i - 60));
        waveOut.Play(block.data(), static_cast<DWORD>(block.size()));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * blocks + 400));
    waveOut.Release();

    std::lock_guard<std::mutex> lock(g_mutex);
    std::printf("%-28s %8.2f ms med  p99 %.2f ms, %zu blocks; device period %.2f ms\n", "notification latency",
                zem_bench::Percentile(g_latenciesMs, 0.5), zem_bench::Percentile(g_latenciesMs, 0.99),
                g_latenciesMs.size(), DevicePeriodMs(kRate));
    return 0;
}
