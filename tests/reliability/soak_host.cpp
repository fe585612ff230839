// A long-running host for the soak run: streams a tone in real time in 20 ms
// blocks, 100 ms ahead of the device, for the given number of seconds, and
// reports the underruns the ALSA layer recovered from, the frames lost
// (pushed, less those the device accepted), the sound server's underruns of
// this stream (from the log named by ZEM_SOAK_SERVER_LOG), peak memory, CPU
// and the blocks left allocated. Links the engine and the ALSA layer in, so
// it can count the layer's writes and recoveries through its table of
// libasound calls.
#include "shims/allocation_counter.h"
#include "shims/replaced_alsa_calls.h"
#include "wave/alsa/alsa_calls.h"
#include "zem_tamrel.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<long> g_underruns{0}, g_suspends{0}, g_otherRecoveries{0};
std::atomic<long long> g_framesAccepted{0};

snd_pcm_sframes_t CountingWritei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
    const snd_pcm_sframes_t written = zem_platform::LibasoundCalls().writei(pcm, frames, count);
    if (written > 0) g_framesAccepted += written;
    return written;
}

int CountingRecover(snd_pcm_t* pcm, int error, int silent) {
    ++(error == -EPIPE ? g_underruns : error == -ESTRPIPE ? g_suspends : g_otherRecoveries);
    return zem_platform::LibasoundCalls().recover(pcm, error, silent);
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The times the PulseAudio server (at debug level) found this program's
// stream empty; the server's own keep-alive stream has another name. -1
// without the log.
long ServerUnderruns() {
    const char* path = std::getenv("ZEM_SOAK_SERVER_LOG");
    std::ifstream log(path ? path : "");
    if (!log) return -1;
    long underruns = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("underrun of 'ALSA Playback'") != std::string::npos) ++underruns;
    return underruns;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 1800;
    constexpr std::uint32_t kRate = 48000, kChannels = 2;
    constexpr std::uint32_t kFramesPerBlock = kRate / 50;
    constexpr double kPi = 3.14159265358979323846;
    zem_test::ReplacedAlsaCalls counting(&zem_platform::AlsaCalls::recover, &CountingRecover);
    counting.Replace(&zem_platform::AlsaCalls::writei, &CountingWritei);

    if (zem_tamrel_init(kChannels, kRate, 16) != 0) {
        std::fprintf(stderr, "soak_host: playback could not be started\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int16_t> block(kFramesPerBlock * kChannels);
    std::uint64_t frame = 0;
    for (long i = 0; i < seconds * 50L; ++i) {
        for (std::uint32_t f = 0; f < kFramesPerBlock; ++f, ++frame) {
            const double sample = 0.25 * std::sin(2 * kPi * 440.0 * static_cast<double>(frame % kRate) / kRate);
            block[f * 2] = block[f * 2 + 1] = static_cast<std::int16_t>(sample * 32767);
        }
        zem_tamrel_play(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * sizeof(std::int16_t));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i - 100));
    }
    // Underruns are counted once the last block is pushed, while about 100 ms
    // are still queued: the stream running dry after its last block is its
    // end, not an underrun.
    const long serverUnderruns = ServerUnderruns();
    const long underruns = g_underruns, suspends = g_suspends, otherRecoveries = g_otherRecoveries;
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
    zem_tamrel_release();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    std::printf("streamed %d s in %.1f s\n", seconds, wall);
    std::printf("ALSA layer recoveries: underruns %ld, suspends %ld, other %ld\n", underruns, suspends,
                otherRecoveries);
    std::printf("frames lost: %lld of %llu\n", static_cast<long long>(frame) - g_framesAccepted.load(),
                static_cast<unsigned long long>(frame));
    if (serverUnderruns >= 0) std::printf("sound server underruns of this stream: %ld\n", serverUnderruns);
    std::printf("peak RSS %ld KiB; CPU %.2f s (%.2f%% of one core)\n", usage.ru_maxrss, cpu, 100.0 * cpu / wall);
    std::printf("blocks left allocated: %zu\n", zem_test::LiveNothrowAllocations() / 2);
    return zem_test::LiveNothrowAllocations() == 0 ? 0 : 1;
}
