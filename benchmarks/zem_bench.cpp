// What playback costs a host, beside the floor and the libraries a host
// would pick instead, measured in one run and printed as one table.
//
// The library is loaded the way hosts load it, twice: on ALSA (its real
// form) and on an instant fake device. Play costs run on ALSA's null PCM;
// start, release and idle run on ALSA's default device, which benchmarks/run
// points at a real-time PulseAudio null sink. The real-time rows of every
// client (streaming.h) and those judged by what the sink played (heard.h)
// run on a sound server's null sink too.
//
// A play cost depends on how the threads of the run happen to meet on the
// heap's lock, which changes from run to run by a factor of three on a
// shared machine, the floor's as much as the library's. Each play case
// therefore runs --play-runs=N times (15 unless given) and the table shows
// the median; benchmarks/run interleaves the runs of all cases.
//
// --trim=off turns glibc's heap trimming off for the whole run, to show the
// cost of the page faults that trimming causes.
#include "bench_support.h"
#include "heard.h"
#include "streaming.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <portaudio.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zem_bench;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
const std::vector<std::int64_t> kBlockSizes = {256, 4 << 10, 16 << 10, 64 << 10, 1 << 20};

ZemLibrary& ZemOnAlsa() {
    static ZemLibrary library(ZEM_TAMREL_LIBRARY);
    return library;
}

ZemLibrary& ZemOnFake() {
    static ZemLibrary library(ZEM_TAMREL_FAKE_LIBRARY);
    return library;
}

// ---- play cost -------------------------------------------------------------

void PlayZem(benchmark::State& state, ZemLibrary& zem) {
    ScopedNullDevice device;
    const std::vector<std::uint8_t> block(static_cast<size_t>(state.range(0)));
    if (!zem.Loaded() || zem.init(2, kRate, 16) != 0) return state.SkipWithError("cannot start playback");
    for (auto _ : state) zem.play(block.data(), block.size());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the queue drain, untimed
    zem.release();
}

void BM_PlayZemNull(benchmark::State& state) { PlayZem(state, ZemOnAlsa()); }
void BM_PlayZemFake(benchmark::State& state) { PlayZem(state, ZemOnFake()); }

// The least any library that copies blocks for another thread to free can
// do: two allocations and a copy here, both frees on a second thread.
void BM_PlayFloor(benchmark::State& state) {
    struct Block {
        char* data;
        std::uint32_t length;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Block*> pending;
    bool freerWaiting = false;
    bool done = false;
    std::thread freer([&] {
        std::vector<Block*> batch;
        std::unique_lock<std::mutex> lock(mutex);
        while (!done || !pending.empty()) {
            if (pending.empty()) {
                freerWaiting = true;
                wake.wait(lock);
                freerWaiting = false;
                continue;
            }
            batch.swap(pending);
            lock.unlock();
            for (Block* b : batch) {
                delete[] b->data;
                delete b;
            }
            batch.clear();
            lock.lock();
        }
    });
    const std::vector<char> source(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto* block = new Block{new char[source.size()], static_cast<std::uint32_t>(source.size())};
        std::memcpy(block->data, source.data(), source.size());
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(block);
        if (freerWaiting) wake.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        wake.notify_one();
    }
    freer.join();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PlaySdlQueueAudio(benchmark::State& state) {
    ScopedNullDevice device;
    SdlAudio sdl;
    if (!sdl.Open(kRate)) return state.SkipWithError("SDL cannot open ALSA's null device");
    const std::vector<std::uint8_t> block(static_cast<size_t>(state.range(0)));
    std::int64_t n = 0;
    for (auto _ : state) {
        SDL_QueueAudio(sdl.device, block.data(), static_cast<Uint32>(block.size()));
        // SDL keeps what the device has not taken yet; keep that bounded.
        if ((++n & 1023) == 0 && SDL_GetQueuedAudioSize(sdl.device) > (64u << 20)) SDL_ClearQueuedAudio(sdl.device);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PlayAlsaWritei(benchmark::State& state) {
    ScopedNullDevice device;
    AlsaPcm pcm;
    if (!pcm.Open(kRate, 0)) return state.SkipWithError("cannot open ALSA's null device");
    const std::vector<std::uint8_t> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (snd_pcm_writei(pcm.pcm, block.data(), block.size() / kFrameBytes) < 0) snd_pcm_prepare(pcm.pcm);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- start and release -----------------------------------------------------

// Time to an open device: zem_tamrel_init returns once its worker has opened
// the device; SDL is timed to its first accepted write.
void BM_StartZem(benchmark::State& state) {
    ZemLibrary& zem = ZemOnAlsa();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (zem.init(2, kRate, 16) != 0) return state.SkipWithError("cannot start playback");
        state.SetIterationTime(SecondsSince(start));
        zem.release();
    }
}

void BM_StartSdl(benchmark::State& state) {
    const std::vector<std::uint8_t> block(kRate * kFrameBytes / 50);
    for (auto _ : state) {
        const auto start = Clock::now();
        SdlAudio sdl;
        if (!sdl.Open(kRate)) return state.SkipWithError("SDL cannot open the device");
        SDL_QueueAudio(sdl.device, block.data(), static_cast<Uint32>(block.size()));
        state.SetIterationTime(SecondsSince(start));
    }
}

// Raw ALSA's open and set-up of the same format, the least a start can cost.
void BM_StartAlsa(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        AlsaPcm pcm;
        if (!pcm.Open(kRate, SND_PCM_NONBLOCK)) return state.SkipWithError("cannot open the device");
        state.SetIterationTime(SecondsSince(start));
    }
}

// zem_tamrel_release after normal playback: the queued audio has played.
void BM_ReleaseZem(benchmark::State& state) {
    ScopedNullDevice device;
    ZemLibrary& zem = ZemOnAlsa();
    const std::vector<std::uint8_t> block(kRate * kFrameBytes / 50);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int cycle = 0; cycle < 200; ++cycle) {
            if (zem.init(2, kRate, 16) != 0) return state.SkipWithError("cannot start playback");
            zem.play(block.data(), block.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the null PCM plays at once
            const auto start = Clock::now();
            zem.release();
            ms.push_back(SecondsSince(start) * 1e3);
        }
    }
    state.counters["median_ms"] = Percentile(ms, 0.5);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}

// ---- idle ------------------------------------------------------------------

template <typename Open>
void MeasureIdle(benchmark::State& state, Open open) {
    for (auto _ : state) {
        auto opened = open();
        if (!opened) return state.SkipWithError("cannot open the device");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
        const double before = ProcessCpuMs();
        const long wakeUpsBefore = ProcessWakeUps();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["cpu_ms_per_3s"] = ProcessCpuMs() - before;
        // Less the one of this thread's own sleep.
        state.counters["wakeups_per_3s"] = static_cast<double>(ProcessWakeUps() - wakeUpsBefore - 1);
    }
}

void BM_IdleZem(benchmark::State& state) {
    ZemLibrary& zem = ZemOnAlsa();
    struct Cycle {
        ZemLibrary& zem;
        bool ok;
        explicit operator bool() const { return ok; }
        ~Cycle() { zem.release(); }
    };
    MeasureIdle(state, [&] {
        const bool ok = zem.init(2, kRate, 16) == 0;
        const std::vector<std::uint8_t> block(kRate * kFrameBytes / 10);
        if (ok) zem.play(block.data(), block.size());  // played, then nothing queued
        return std::make_unique<Cycle>(Cycle{zem, ok});
    });
}

void BM_IdleAlsaPrepared(benchmark::State& state) {
    MeasureIdle(state, [] {
        auto pcm = std::make_unique<AlsaPcm>();
        return pcm->Open(kRate, 0) ? std::move(pcm) : nullptr;
    });
}

void BM_IdleSdl(benchmark::State& state) {
    MeasureIdle(state, [] {
        auto sdl = std::make_unique<SdlAudio>();
        return sdl->Open(kRate) ? std::move(sdl) : nullptr;
    });
}

void BM_IdlePortAudio(benchmark::State& state) {
    MeasureIdle(state, [] {
        auto pa = std::make_unique<PortAudioStream>();
        return pa->Open(kRate) ? std::move(pa) : nullptr;
    });
}

void RegisterAll(bool realtime, int playRuns, const StreamOptions& stream, const HeardOptions& heard) {
    for (std::int64_t size : kBlockSizes) {
        for (auto* play : {benchmark::RegisterBenchmark("play/zem_fake", BM_PlayZemFake),
                           benchmark::RegisterBenchmark("play/zem_null", BM_PlayZemNull),
                           benchmark::RegisterBenchmark("play/floor", BM_PlayFloor),
                           benchmark::RegisterBenchmark("play/sdl_queue", BM_PlaySdlQueueAudio),
                           benchmark::RegisterBenchmark("play/alsa_writei", BM_PlayAlsaWritei)})
            play->Arg(size)->Repetitions(playRuns);
    }
    benchmark::RegisterBenchmark("release/zem", BM_ReleaseZem)->Iterations(1)->Unit(benchmark::kMillisecond);
    if (!realtime) return;
    for (auto* start : {benchmark::RegisterBenchmark("start/zem", BM_StartZem),
                        benchmark::RegisterBenchmark("start/sdl", BM_StartSdl),
                        benchmark::RegisterBenchmark("start/alsa", BM_StartAlsa)})
        start->UseManualTime()->Iterations(10)->Repetitions(7)->Unit(benchmark::kMillisecond);
    for (auto* idle : {benchmark::RegisterBenchmark("idle/zem", BM_IdleZem),
                       benchmark::RegisterBenchmark("idle/alsa_prepared", BM_IdleAlsaPrepared),
                       benchmark::RegisterBenchmark("idle/portaudio", BM_IdlePortAudio),
                       benchmark::RegisterBenchmark("idle/sdl2", BM_IdleSdl)})
        idle->Iterations(1)->Unit(benchmark::kSecond);
    RegisterStreaming(stream);
    RegisterHeard(heard);
}

void PrintTable(const TableReporter& results, const char* allocator) {
    std::printf("\n%-28s %14s   %-44s %s\n", "figure", "zem_tamrel", "references", "ratio");
    for (std::int64_t size : kBlockSizes) {
        const std::string arg = "/" + std::to_string(size);
        const double floor = results.Time("play/floor" + arg);
        const double sdl = results.Time("play/sdl_queue" + arg);
        const double writei = results.Time("play/alsa_writei" + arg);
        for (const char* device : {"fake", "null"}) {
            const double zem = results.Time(std::string("play/zem_") + device + arg);
            if (zem < 0) continue;  // not run
            char references[128];
            std::snprintf(references, sizeof references, "floor %.0f ns, SDL %.0f ns, writei %.0f ns", floor, sdl,
                          writei);
            std::printf("%-28s %11.0f ns   %-44s %.2f x floor, %.2f x SDL\n",
                        (FormatBytes(size) + " play, " + device + ", " + allocator).c_str(), zem, references,
                        zem / floor, zem / sdl);
        }
    }
    const auto* release = results.Find("release/zem");
    if (release)
        std::printf("%-28s %8.2f ms med %-44s max %.2f ms\n", "release after playback",
                    release->counters.at("median_ms").value, "(200 cycles, null PCM)",
                    release->counters.at("max_ms").value);
    if (results.Find("start/zem")) {
        const char* server = std::getenv("ZEM_SOUND_SERVER");
        char references[128];
        std::snprintf(references, sizeof references, "raw ALSA open+set_params %.2f ms, SDL %.2f ms",
                      results.Time("start/alsa"), results.Time("start/sdl"));
        std::printf("%-28s %11.2f ms   %-44s %.2f x ALSA, %.2f x SDL\n",
                    (std::string("start, ") + (server ? server : "default device")).c_str(), results.Time("start/zem"),
                    references, results.Time("start/zem") / results.Time("start/alsa"),
                    results.Time("start/zem") / results.Time("start/sdl"));
    }
    if (const auto* idle = results.Find("idle/zem")) {
        const auto cpu = [&](const char* name) {
            const auto* run = results.Find(name);
            return run ? run->counters.at("cpu_ms_per_3s").value : -1.0;
        };
        char references[128];
        std::snprintf(references, sizeof references, "ALSA prepared %.2f, PortAudio %.2f, SDL2 %.2f ms",
                      cpu("idle/alsa_prepared"), cpu("idle/portaudio"), cpu("idle/sdl2"));
        std::printf("%-28s %8.2f ms/3s   %-44s %.2f x ALSA\n", "idle CPU, device open",
                    idle->counters.at("cpu_ms_per_3s").value, references,
                    idle->counters.at("cpu_ms_per_3s").value / cpu("idle/alsa_prepared"));
        const auto wakeUps = [&](const char* name) {
            const auto* run = results.Find(name);
            return run ? run->counters.at("wakeups_per_3s").value : -1.0;
        };
        std::snprintf(references, sizeof references, "ALSA prepared %.0f, PortAudio %.0f, SDL2 %.0f",
                      wakeUps("idle/alsa_prepared"), wakeUps("idle/portaudio"), wakeUps("idle/sdl2"));
        std::printf("%-28s %8.0f per 3s   %-44s\n", "idle wake-ups, device open", wakeUps("idle/zem"), references);
    }
    PrintStreamingTable(results);
    PrintHeardTable(results);
}

// The value of an option given as NAME=VALUE (name ends with '='), or null
// when arg is another one.
const char* OptionValue(const char* arg, const char* name) {
    const std::size_t length = std::strlen(name);
    return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* allocator = "default heap";
    int playRuns = 15;
    StreamOptions stream;
    HeardOptions heard;
    const char* hostShape = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* value = nullptr;
        if ((value = OptionValue(argv[i], "--play-runs="))) {
            playRuns = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--stream-seconds="))) {
            stream.seconds = std::max(0.1, std::atof(value));
        } else if ((value = OptionValue(argv[i], "--stream-runs="))) {
            stream.runs = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--shape-seconds="))) {
            stream.shapeSeconds = std::max(0.1, std::atof(value));
        } else if ((value = OptionValue(argv[i], "--stall-seconds="))) {
            stream.stallSeconds = std::max(0.05, std::atof(value));
        } else if ((value = OptionValue(argv[i], "--shape-runs="))) {
            stream.shapeRuns = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--shape-lead="))) {
            stream.shapeLeadMs = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--latency-runs="))) {
            heard.latencyRuns = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--latency-seconds="))) {
            heard.latencySeconds = std::max(0.3, std::atof(value));
        } else if ((value = OptionValue(argv[i], "--gap-streams="))) {
            heard.gapStreams = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--gap-seconds="))) {
            heard.gapSeconds = std::max(0.1, std::atof(value));
        } else if ((value = OptionValue(argv[i], "--first-heard-runs="))) {
            heard.firstHeardRuns = std::max(1, std::atoi(value));
        } else if ((value = OptionValue(argv[i], "--host-shape="))) {
            hostShape = value;
        } else if (std::strcmp(argv[i], "--trim=off") == 0) {
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            allocator = "trim off";
        } else {
            args.push_back(argv[i]);
        }
    }
    if (hostShape) return RunHostShape(hostShape, stream);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RegisterAll(RealTimeDeviceAvailable(), playRuns, stream, heard);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter, allocator);
    benchmark::Shutdown();
    return 0;
}
