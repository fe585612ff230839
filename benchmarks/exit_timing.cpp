// How long a host's exit takes on the sound server it runs under (a server
// wrapper of tests/): each figure from hosts in processes of their own, this
// program run again with --host and the counting shim preloaded, which
// reports when the device last took frames and when the process ended.
//
// - The server stopped (SIGSTOP to ZEM_SOUND_SERVER_PID) mid-stream, and
//   before its stream ever started: the exit's end after the last frame
//   taken (or the first push, when none was).
// - Nothing queued (a release that closed the device), an idle device left
//   open, and a host that never called init: from the return from main to
//   the process's end.
// - zem-play of a 1 s WAV beside the server's own player (paplay on
//   PulseAudio, pw-play on PipeWire): the whole command, when zem-play is
//   built.
//
// usage: zem_exit_timing [--runs=N]              (default 5, interleaved)
//        zem_exit_timing --host MODE REPORT      (one host; see RunHost)
#include "alsa_counts.h"
#include "percentile.h"
#include "zem_tamrel_exports.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kFrameBytes = 4;
constexpr std::chrono::milliseconds kBlock{10}, kLead{50};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

pid_t ServerPid() {
    const char* pid = std::getenv("ZEM_SOUND_SERVER_PID");
    return pid == nullptr ? 0 : static_cast<pid_t>(std::atoi(pid));
}

struct Library {
    std::int32_t (*init)(std::uint32_t, std::uint32_t, std::uint32_t);
    void (*play)(const std::uint8_t*, std::uint64_t);
    void (*release)();
};

Library Load() {
    void* library = dlopen(ZEM_TAMREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::exit(3);
    Library l;
    l.init = reinterpret_cast<decltype(l.init)>(dlsym(library, zem_exports::kInitName));
    l.play = reinterpret_cast<decltype(l.play)>(dlsym(library, zem_exports::kPlayName));
    l.release = reinterpret_cast<decltype(l.release)>(dlsym(library, zem_exports::kReleaseName));
    if (l.init == nullptr || l.play == nullptr || l.release == nullptr) std::exit(3);
    return l;
}

long long g_firstPushNs = 0;
long long g_serverStoppedNs = 0;

// Pushes milliseconds of a tone in 10 ms blocks, kLead ahead of real time;
// stops the server once stopAfter has been pushed (if not zero).
void Stream(const Library& l, int milliseconds, std::chrono::milliseconds stopAfter) {
    g_firstPushNs = MonotonicNs();
    std::vector<std::int16_t> block(kRate / 100 * 2);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>((i / 40) % 2 ? 8000 : -8000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i * kBlock.count() < milliseconds; ++i) {
        if (stopAfter.count() != 0 && i * kBlock == stopAfter) {
            g_serverStoppedNs = MonotonicNs();
            kill(ServerPid(), SIGSTOP);
        }
        l.play(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * sizeof(block[0]));
        std::this_thread::sleep_until(start + (i + 1) * kBlock - kLead);
    }
}

// One host; writes "first_push_ns T server_stopped_ns T exit_begin_ns T" to
// report as it
// returns from main.
int RunHost(const std::string& mode, const std::string& report) {
    const Library l = Load();
    if (mode != "never-init" && l.init(2, kRate, 16) != 0) return 4;
    if (mode == "stall") {
        Stream(l, 1000, std::chrono::milliseconds(500));
        l.release();
    } else if (mode == "stall-unstarted") {
        g_serverStoppedNs = MonotonicNs();
        kill(ServerPid(), SIGSTOP);
        Stream(l, 500, std::chrono::milliseconds(0));
        l.release();
    } else if (mode == "nothing-queued" || mode == "idle-open") {
        Stream(l, 100, std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // played and settled long since
        if (mode == "nothing-queued") l.release();
    } else if (mode != "never-init") {
        return 2;
    }
    std::ofstream(report) << "first_push_ns " << g_firstPushNs << " server_stopped_ns " << g_serverStoppedNs
                          << " exit_begin_ns " << MonotonicNs() << '\n';
    return 0;
}

// Runs argv to its end; its wall time in ms, or a negative value when it failed.
double RunCommand(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {}) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

long long Field(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    for (std::string word; in >> word;) {
        long long value = 0;
        if (!(in >> value)) break;
        if (word == name) return value;
    }
    return -1;
}

// One host in a process of its own; the figure of its mode in ms, or -1.
double MeasureHost(const std::string& self, const std::string& mode, const std::string& scratch) {
    const std::string report = scratch + "/host", counts = scratch + "/counts";
    std::remove(report.c_str());
    std::remove(counts.c_str());
    const double wall = RunCommand({self, "--host", mode, report},
                                   {{"LD_PRELOAD", ZEM_ALSA_COUNT_SHIM}, {ZEM_ALSA_COUNTS_AT_EXIT, counts}});
    if (mode.rfind("stall", 0) == 0) kill(ServerPid(), SIGCONT);
    if (wall < 0) return -1;
    const long long ended = Field(counts, "ended_ns");
    // The last frame taken: the last one ALSA's writes accepted (which a
    // server's plugin goes on accepting for a while once the server has
    // stopped), and no earlier than the server's stop, which a native
    // path's stream, unseen by the shim, meets at once; for a stream the
    // server never started, which may have taken nothing at all, the first
    // push.
    const long long from = mode.rfind("stall", 0) == 0
                               ? std::max({Field(counts, "last_accepted_ns"), Field(report, "server_stopped_ns"),
                                           Field(report, "first_push_ns")})
                               : Field(report, "exit_begin_ns");
    return ended < 0 || from <= 0 ? -1 : (ended - from) / 1e6;
}

// A 1 s WAV of 48 kHz stereo 16-bit tone.
void WriteWav(const std::string& path) {
    const std::uint32_t dataBytes = kRate * kFrameBytes;
    std::ofstream out(path, std::ios::binary);
    auto word = [&](std::uint32_t v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    out << "RIFF";
    word(36 + dataBytes, 4);
    out << "WAVEfmt ";
    word(16, 4), word(1, 2), word(2, 2), word(kRate, 4), word(kRate * kFrameBytes, 4), word(kFrameBytes, 2),
        word(16, 2);
    out << "data";
    word(dataBytes, 4);
    for (unsigned f = 0; f < kRate; ++f) word((f / 40) % 2 ? 0x1F401F40u : 0xE0C0E0C0u, 4);
}

std::string Summary(std::vector<double> values, const char* unit) {
    for (double v : values)
        if (v < 0) return "failed";
    char text[96];
    std::snprintf(text, sizeof text, "%.1f %s (%.1f–%.1f)", zem_bench::Percentile(values, 0.5), unit,
                  *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--host") return RunHost(argv[2], argv[3]);
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
    }
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    if (server == nullptr || ServerPid() == 0) {
        std::fprintf(stderr, "zem_exit_timing: run it under a server wrapper of tests/\n");
        return 2;
    }
    char scratchTemplate[] = "/tmp/zem-exit-timing.XXXXXX";
    const std::string scratch = mkdtemp(scratchTemplate);
    const std::string wav = scratch + "/tone.wav";
    WriteWav(wav);
    const bool pulse = std::string(server) == "PulseAudio";
    const std::vector<std::string> reference = {pulse ? "paplay" : "pw-play", wav};

    const std::vector<std::string> modes = {"stall", "stall-unstarted", "nothing-queued", "idle-open", "never-init"};
    std::map<std::string, std::vector<double>> figures;
    std::vector<double> player, peer;
    for (int run = 0; run < runs; ++run) {
        for (const std::string& mode : modes) figures[mode].push_back(MeasureHost(argv[0], mode, scratch));
#ifdef ZEM_PLAY_EXECUTABLE
        player.push_back(RunCommand({ZEM_PLAY_EXECUTABLE, "-q", wav}));
        peer.push_back(RunCommand(reference));
#endif
    }
    std::remove(wav.c_str());
    std::remove((scratch + "/host").c_str());
    std::remove((scratch + "/counts").c_str());
    rmdir(scratch.c_str());

    const auto median = [](const std::vector<double>& v) { return zem_bench::Percentile(v, 0.5); };
    std::printf("\n%-28s %s, %d runs\n", "figure", server, runs);
    std::printf("%-44s %-24s goal ≤ 1200 ms\n", "exit after last frame, server stopped",
                Summary(figures["stall"], "ms").c_str());
    std::printf("%-44s %-24s goal ≤ 3200 ms\n", "exit after last frame, stream never started",
                Summary(figures["stall-unstarted"], "ms").c_str());
    std::printf("%-44s %-24s never-init %s, goal ≤ +5 ms\n", "exit, nothing queued (device closed)",
                Summary(figures["nothing-queued"], "ms").c_str(), Summary(figures["never-init"], "ms").c_str());
    std::printf("%-44s %-24s\n", "exit, idle device left open", Summary(figures["idle-open"], "ms").c_str());
    if (!player.empty()) {
        std::printf("%-44s %-24s %s %s, ratio %.2f (goal ≤ 1.1)\n", "zem-play of a 1 s WAV, whole command",
                    Summary(player, "ms").c_str(), reference[0].c_str(), Summary(peer, "ms").c_str(),
                    median(player) / median(peer));
    }
    return 0;
}
