#include "streaming.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <dirent.h>
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zem_bench {

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kFrameBytes = 4;
constexpr std::chrono::milliseconds kLead{100};
// After the last block is due: what the device still holds has played.
constexpr std::chrono::milliseconds kTail{200};
const int kBlockMs[] = {10, 20};
const char* const kPeers[] = {"zem", "alsa_writei", "sdl_queue", "portaudio_write"};

StreamOptions g_options;

struct ThreadCost {
    long switches = 0;  // voluntary context switches
    double cpuMs = 0;   // time on a processor
};

// What each live thread of the process has cost so far, by name; the
// calling thread is "host". A thread that never named itself carries the
// name of the thread that started it, so names repeat: later threads of a
// name (in the order they were started) get "+1", "+2" behind it; libpipewire's
// loop, started by the worker's open, shows as "zem-worker+1".
std::map<std::string, ThreadCost> CostByThread() {
    std::map<std::string, ThreadCost> costs;
    const long self = syscall(SYS_gettid);
    std::vector<long> tids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') tids.push_back(std::atol(entry->d_name));
        closedir(tasks);
    }
    std::sort(tids.begin(), tids.end());
    std::map<std::string, int> seen;
    for (long tid : tids) {
        const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
        std::string name;
        std::getline(std::ifstream(dir + "comm"), name);
        if (tid == self) name = "host";
        else if (name == program_invocation_short_name) name = "unnamed";
        const int earlier = seen[name]++;
        if (earlier > 0) name += "+" + std::to_string(earlier);
        ThreadCost& cost = costs[name];
        std::ifstream status(dir + "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cost.switches += std::atol(line.c_str() + 24);
        }
        double cpuNs = 0;
        std::ifstream(dir + "schedstat") >> cpuNs;
        cost.cpuMs += cpuNs / 1e6;
    }
    return costs;
}

// Pushes the stream on the host's schedule, once the peer is set up, and
// reports what it cost.
void StreamAtRealTime(benchmark::State& state, const std::function<void(const std::vector<std::uint8_t>&)>& push) {
    const int blockMs = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> block(kRate * kFrameBytes * blockMs / 1000, 0);
    const long blocks = static_cast<long>(g_options.seconds * 1000 / blockMs);
    for (auto _ : state) {
        const auto costsBefore = CostByThread();
        const double cpuBefore = ProcessCpuMs();
        const auto start = Clock::now();
        for (long i = 0; i < blocks; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(blockMs) * i - kLead);
            push(block);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(blockMs) * blocks + kTail);
        const double per10s = 10 / g_options.seconds;
        state.counters["cpu_ms_per_10s"] = (ProcessCpuMs() - cpuBefore) * per10s;
        for (const auto& thread : CostByThread()) {
            const auto before = costsBefore.find(thread.first);
            const ThreadCost earlier = before == costsBefore.end() ? ThreadCost{} : before->second;
            const long switches = thread.second.switches - earlier.switches;
            if (switches == 0) continue;
            state.counters["switches/" + thread.first] = static_cast<double>(switches) / blocks;
            state.counters["cpu/" + thread.first] = (thread.second.cpuMs - earlier.cpuMs) * per10s;
        }
    }
}

void BM_StreamZem(benchmark::State& state) {
    static ZemLibrary zem(ZEM_TAMREL_LIBRARY);
    if (!zem.Loaded() || zem.init(2, kRate, 16) != 0) return state.SkipWithError("cannot start playback");
    StreamAtRealTime(state, [](const std::vector<std::uint8_t>& block) { zem.play(block.data(), block.size()); });
    zem.release();
}

void BM_StreamAlsaWritei(benchmark::State& state) {
    AlsaPcm pcm;
    if (!pcm.Open(kRate, 0)) return state.SkipWithError("cannot open the device");
    StreamAtRealTime(state, [&](const std::vector<std::uint8_t>& block) {
        if (snd_pcm_writei(pcm.pcm, block.data(), block.size() / kFrameBytes) < 0) snd_pcm_prepare(pcm.pcm);
    });
}

void BM_StreamSdlQueue(benchmark::State& state) {
    SdlAudio sdl;
    if (!sdl.Open(kRate)) return state.SkipWithError("SDL cannot open the device");
    StreamAtRealTime(state, [&](const std::vector<std::uint8_t>& block) {
        SDL_QueueAudio(sdl.device, block.data(), static_cast<Uint32>(block.size()));
    });
}

void BM_StreamPortAudioWrite(benchmark::State& state) {
    PortAudioStream pa;
    const unsigned long blockFrames = kRate * static_cast<unsigned long>(state.range(0)) / 1000;
    if (!pa.OpenBlocking(kRate, blockFrames, 0.1) || Pa_StartStream(pa.stream) != paNoError)
        return state.SkipWithError("PortAudio cannot open the device");
    StreamAtRealTime(state, [&](const std::vector<std::uint8_t>& block) {
        Pa_WriteStream(pa.stream, block.data(), block.size() / kFrameBytes);
    });
    Pa_StopStream(pa.stream);
}

// The prefix of a case's run names (the block length is its argument).
std::string CaseName(const char* peer, int blockMs) {
    return std::string("stream/") + peer + "/" + std::to_string(blockMs) + "/";
}

// The run with the median CPU of a case, or null.
const benchmark::BenchmarkReporter::Run* MedianRun(const TableReporter& results, const std::string& name) {
    const std::vector<benchmark::BenchmarkReporter::Run>* runs = results.RunsOf(name);
    if (runs == nullptr) return nullptr;
    std::vector<const benchmark::BenchmarkReporter::Run*> sorted;
    for (const auto& run : *runs) sorted.push_back(&run);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->counters.at("cpu_ms_per_10s").value < b->counters.at("cpu_ms_per_10s").value;
    });
    return sorted[sorted.size() / 2];
}

// Each thread's context switches per block and CPU per 10 s.
std::string ThreadCosts(const benchmark::BenchmarkReporter::Run& run) {
    std::string text;
    for (const auto& counter : run.counters) {
        if (counter.first.rfind("switches/", 0) != 0) continue;
        const std::string thread = counter.first.substr(9);
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s%s %.2f (%.1f ms)", text.empty() ? "" : ", ", thread.c_str(),
                      counter.second.value, run.counters.at("cpu/" + thread).value);
        text += entry;
    }
    return text;
}

}  // namespace

void RegisterStreaming(const StreamOptions& options) {
    g_options = options;
    const std::map<std::string, void (*)(benchmark::State&)> cases = {{"zem", BM_StreamZem},
                                                                      {"alsa_writei", BM_StreamAlsaWritei},
                                                                      {"sdl_queue", BM_StreamSdlQueue},
                                                                      {"portaudio_write", BM_StreamPortAudioWrite}};
    for (int blockMs : kBlockMs) {
        for (const char* peer : kPeers) {
            benchmark::RegisterBenchmark((std::string("stream/") + peer).c_str(), cases.at(peer))
                ->Arg(blockMs)
                ->Iterations(1)
                ->Repetitions(options.runs)
                ->Unit(benchmark::kSecond);
        }
    }
}

void PrintStreamingTable(const TableReporter& results) {
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    for (int blockMs : kBlockMs) {
        std::map<std::string, const benchmark::BenchmarkReporter::Run*> runs;
        for (const char* peer : kPeers) runs[peer] = MedianRun(results, CaseName(peer, blockMs));
        if (runs["zem"] == nullptr) continue;
        const auto cpu = [&](const char* peer) {
            return runs[peer] ? runs[peer]->counters.at("cpu_ms_per_10s").value : -1.0;
        };
        char row[64], references[128];
        std::snprintf(row, sizeof row, "stream %d ms, %s", blockMs, server ? server : "default device");
        std::snprintf(references, sizeof references, "ALSA writei %.1f, SDL %.1f, PortAudio %.1f ms",
                      cpu("alsa_writei"), cpu("sdl_queue"), cpu("portaudio_write"));
        std::printf("%-28s %8.1f ms/10s  %-44s %.2f x ALSA, %.2f x SDL\n", row, cpu("zem"), references,
                    cpu("zem") / cpu("alsa_writei"), cpu("zem") / cpu("sdl_queue"));
        for (const char* peer : kPeers) {
            if (runs[peer] == nullptr) continue;
            std::printf("%-28s switches per block (CPU per 10 s) by thread: %s\n", (std::string("  ") + peer).c_str(),
                        ThreadCosts(*runs[peer]).c_str());
        }
    }
}

}  // namespace zem_bench
