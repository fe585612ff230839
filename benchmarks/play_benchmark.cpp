// What playback costs the host: a zem_tamrel_play call, the release after
// normal playback, and the CPU of an open device with nothing queued.
//
// Play and release run on ALSA's null PCM (set up here); the idle figure
// needs a real-time device and runs only when ZEM_BENCH_REALTIME=1, with
// ALSA's default PCM pointed at one (benchmarks/run uses a null sink).
#include "zem_tamrel.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;

// ALSA's default PCM becomes the null PCM while this lives.
class NullDevice {
public:
    NullDevice() {
        const char* previous = getenv("ALSA_CONFIG_PATH");
        previous_ = previous ? previous : "";
        std::ofstream(path_) << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~NullDevice() {
        if (previous_.empty()) unsetenv("ALSA_CONFIG_PATH");
        else setenv("ALSA_CONFIG_PATH", previous_.c_str(), 1);
        unlink(path_.c_str());
    }

private:
    std::string path_ = "/tmp/zem-bench-null-" + std::to_string(getpid()) + ".conf";
    std::string previous_;
};

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_PlayOnNullDevice(benchmark::State& state) {
    NullDevice device;
    const std::vector<std::uint8_t> block(static_cast<size_t>(state.range(0)));
    if (zem_tamrel_init(2, kRate, 16) != 0) state.SkipWithError("init failed");
    for (auto _ : state) zem_tamrel_play(block.data(), block.size());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the queue drain
    zem_tamrel_release();
}
BENCHMARK(BM_PlayOnNullDevice)->Arg(256)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_ReleaseAfterPlayback(benchmark::State& state) {
    NullDevice device;
    const std::vector<std::uint8_t> block(kRate * 4 / 50);  // 20 ms
    for (auto _ : state) {
        if (zem_tamrel_init(2, kRate, 16) != 0) state.SkipWithError("init failed");
        zem_tamrel_play(block.data(), block.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the null PCM plays at once
        const auto start = std::chrono::steady_clock::now();
        zem_tamrel_release();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ReleaseAfterPlayback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_IdleOpenDevice(benchmark::State& state) {
    const char* realtime = getenv("ZEM_BENCH_REALTIME");
    if (realtime == nullptr || std::string(realtime) != "1") {
        state.SkipWithError("needs ZEM_BENCH_REALTIME=1 and a real-time default device");
        return;
    }
    for (auto _ : state) {
        if (zem_tamrel_init(2, kRate, 16) != 0) state.SkipWithError("init failed");
        const std::vector<std::uint8_t> block(kRate * 4 / 10);
        zem_tamrel_play(block.data(), block.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // played out: idle from here
        const double before = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["cpu_ms_per_3s"] = ProcessCpuMs() - before;
        zem_tamrel_release();
    }
}
BENCHMARK(BM_IdleOpenDevice)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
