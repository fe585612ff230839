// Helpers for the benchmarks: the library loaded as a host loads it, the
// peers opened on ALSA, the device choice, what the counting shim saw, and a
// reporter that keeps every result for the closing table.
#pragma once

#include "alsa_counts.h"
#include "percentile.h"
#include "zem_tamrel_exports.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <portaudio.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zem_bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Times any thread of the process gave up the processor to wait.
inline long ProcessWakeUps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

inline std::string FormatBytes(std::int64_t bytes) {
    if (bytes >= (1 << 20)) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1 << 10)) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// benchmarks/run sets this when ALSA's default device is a real-time sink.
inline bool RealTimeDeviceAvailable() {
    const char* realtime = getenv("ZEM_BENCH_REALTIME");
    return realtime != nullptr && std::string(realtime) == "1";
}

// What the counting shim (alsa_count_shim.cpp) has seen so far; false when
// it is not preloaded.
inline bool ReadAlsaCounts(AlsaCounts* counts) {
    using Read = AlsaCounts (*)();
    static const auto read = reinterpret_cast<Read>(dlsym(RTLD_DEFAULT, ZEM_ALSA_COUNTS_SYMBOL));
    if (read == nullptr) return false;
    *counts = read();
    return true;
}

// A stream's losses by the shim's counts: frames pushed less the frames of
// sound snd_pcm_writei accepted since before, and the underruns recovered
// from before to atAudioEnd (when the last block was pushed, so that a
// player that runs dry after it and recovers does not count).
struct StreamLoss {
    long long framesLost = 0;
    long long underruns = 0;
    long long failedRecoveries = 0;
};

inline StreamLoss LossSince(const AlsaCounts& before, const AlsaCounts& atAudioEnd, long long framesPushed) {
    AlsaCounts now;
    ReadAlsaCounts(&now);
    StreamLoss loss;
    loss.framesLost = framesPushed - (now.soundAccepted - before.soundAccepted);
    loss.underruns = atAudioEnd.underruns - before.underruns;
    loss.failedRecoveries = atAudioEnd.failedRecoveries - before.failedRecoveries;
    return loss;
}

// The same once the sound of all framesPushed has been accepted, or no more
// has come for a second (what is missing then is lost).
inline StreamLoss SettledLossSince(const AlsaCounts& before, const AlsaCounts& atAudioEnd, long long framesPushed) {
    StreamLoss loss = LossSince(before, atAudioEnd, framesPushed);
    auto lastProgress = Clock::now();
    while (loss.framesLost > 0 && SecondsSince(lastProgress) < 1) {
        usleep(10000);
        const StreamLoss now = LossSince(before, atAudioEnd, framesPushed);
        if (now.framesLost < loss.framesLost) lastProgress = Clock::now();
        loss = now;
    }
    return loss;
}

// A block of quiet sound: no frame of it is all zero, so the shim tells it
// from the silence a peer writes of its own.
inline std::vector<std::uint8_t> SoundBlock(size_t bytes) { return std::vector<std::uint8_t>(bytes, 1); }

// Writes all frames with blocking writes, recovering from underruns as an
// ALSA program does; false when a recovery fails.
inline bool WriteAll(snd_pcm_t* pcm, const std::uint8_t* data, snd_pcm_uframes_t frames, unsigned frameBytes) {
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
        if (written < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) return false;
            continue;
        }
        data += written * frameBytes;
        frames -= static_cast<snd_pcm_uframes_t>(written);
    }
    return true;
}

// The four exported functions, looked up by their decorated names.
class ZemLibrary {
public:
    explicit ZemLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) return;
        init = reinterpret_cast<decltype(init)>(dlsym(handle_, zem_exports::kInitName));
        play = reinterpret_cast<decltype(play)>(dlsym(handle_, zem_exports::kPlayName));
        release = reinterpret_cast<decltype(release)>(dlsym(handle_, zem_exports::kReleaseName));
    }
    bool Loaded() const { return init && play && release; }

    std::int32_t (*init)(std::uint32_t, std::uint32_t, std::uint32_t) = nullptr;
    void (*play)(const std::uint8_t*, std::uint64_t) = nullptr;
    void (*release)() = nullptr;

private:
    void* handle_;
};

// Points ALSA's default PCM at the null PCM while it lives; ALSA reads its
// configuration again when the path changes.
class ScopedNullDevice {
public:
    ScopedNullDevice() {
        const char* previous = getenv("ALSA_CONFIG_PATH");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) previous_ = previous;
        std::ofstream(path_) << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~ScopedNullDevice() {
        if (hadPrevious_) setenv("ALSA_CONFIG_PATH", previous_.c_str(), 1);
        else unsetenv("ALSA_CONFIG_PATH");
        unlink(path_.c_str());
    }
    ScopedNullDevice(const ScopedNullDevice&) = delete;
    ScopedNullDevice& operator=(const ScopedNullDevice&) = delete;

private:
    std::string path_ = "/tmp/zem-bench-null-" + std::to_string(getpid()) + ".conf";
    std::string previous_;
    bool hadPrevious_ = false;
};

// Raw ALSA on the default PCM, prepared: 16-bit stereo, 100 ms of buffer
// unless given.
struct AlsaPcm {
    bool Open(unsigned rate, int mode, unsigned latencyUs = 100000) {
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, mode) < 0) return false;
        return snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, latencyUs) ==
               0;
    }
    ~AlsaPcm() {
        if (pcm) snd_pcm_close(pcm);
    }
    snd_pcm_t* pcm = nullptr;
};

// SDL2's queued audio on its ALSA backend, unpaused; 1024 samples a
// callback unless given.
struct SdlAudio {
    bool Open(int rate, Uint16 samples = 1024) {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        initialised = true;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = samples;
        SDL_AudioSpec have{};
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) return false;
        SDL_PauseAudioDevice(device, 0);
        return true;
    }
    ~SdlAudio() {
        if (device) SDL_CloseAudioDevice(device);
        if (initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SDL_AudioDeviceID device = 0;
    bool initialised = false;
};

// PortAudio's default output, opened for blocking writes and not started.
struct PortAudioStream {
    bool Open(double rate) {
        if (Pa_Initialize() != paNoError) return false;
        initialised = true;
        return Pa_OpenDefaultStream(&stream, 0, 2, paInt16, rate, 1024, nullptr, nullptr) == paNoError;
    }
    // For blocking writes of blockFrames at a time, with that much latency.
    bool OpenBlocking(double rate, unsigned long blockFrames, double latencySeconds) {
        if (Pa_Initialize() != paNoError) return false;
        initialised = true;
        PaStreamParameters output{};
        output.device = Pa_GetDefaultOutputDevice();
        if (output.device == paNoDevice) return false;
        output.channelCount = 2;
        output.sampleFormat = paInt16;
        output.suggestedLatency = latencySeconds;
        return Pa_OpenStream(&stream, nullptr, &output, rate, blockFrames, paNoFlag, nullptr, nullptr) == paNoError;
    }
    ~PortAudioStream() {
        if (stream) Pa_CloseStream(stream);
        if (initialised) Pa_Terminate();
    }
    PaStream* stream = nullptr;
    bool initialised = false;
};

// A run's counter, or -1 when it has none.
inline double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? -1 : found->second.value;
}

// Prints as the console reporter does and keeps every run by name.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the runs of each case. Aggregates are left out: when repetitions
    // are interleaved each has its own iteration count, which the library's
    // own aggregates do not allow for.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) runs_[run.benchmark_name()].push_back(run);
        ConsoleReporter::ReportRuns(runs);
    }

    // The first run of the first case whose name starts with name.
    const Run* Find(const std::string& name) const {
        const std::vector<Run>* runs = RunsOf(name);
        return runs ? &runs->front() : nullptr;
    }

    // Real time per iteration in the run's own unit (ns unless it set one);
    // the median over the case's repetitions.
    double Time(const std::string& name) const {
        const std::vector<Run>* runs = RunsOf(name);
        if (runs == nullptr) return -1;
        std::vector<double> times;
        for (const Run& run : *runs) times.push_back(run.GetAdjustedRealTime());
        return Percentile(times, 0.5);
    }

    // The runs of the first case whose name starts with name.
    const std::vector<Run>* RunsOf(const std::string& name) const {
        for (const auto& entry : runs_)
            if (entry.first.rfind(name, 0) == 0) return &entry.second;
        return nullptr;
    }

private:
    std::map<std::string, std::vector<Run>> runs_;
};

}  // namespace zem_bench
