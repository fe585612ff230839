#include "streaming.h"

#include "clients.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zem_bench {

namespace {

// The stream/ rows' hosts: blocks of 10 ms and 20 ms at each lead of
// kLeadsMs, but for 20 ms blocks 20 ms ahead (a host one block ahead).
struct StreamShape {
    int blockMs;
    int leadMs;
};
std::vector<StreamShape> StreamShapes() {
    std::vector<StreamShape> shapes;
    for (int leadMs : kLeadsMs)
        for (int blockMs : {10, 20})
            if (blockMs < leadMs) shapes.push_back({blockMs, leadMs});
    return shapes;
}
// The shape/ and stall/ rows' hosts push 10 ms blocks.
constexpr int kBlockMs = 10;
// The peers of the shape and stall rows: the library (on the path it
// chooses) beside what a host would most likely use instead. They all
// write through snd_pcm_writei, so the shim counts their losses (the
// library's only on its ALSA path).
const char* const kHostPeers[] = {"zem", kRawAlsa, kSdl};

// The benchmark functions receive only the state and a peer, so the options reach them through
// this copy. RunHostShape works from its own parameter instead, as nothing is registered in that
// process.
StreamOptions g_options;

void SetLossCounters(benchmark::State& state, const StreamLoss& loss) {
    state.counters["frames_lost"] = static_cast<double>(loss.framesLost);
    state.counters["underruns"] = static_cast<double>(loss.underruns);
    state.counters["failed_recoveries"] = static_cast<double>(loss.failedRecoveries);
}

// ---- stream/: CPU of a running stream -------------------------------------------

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
    // The costs are running totals, so a caller takes two snapshots and subtracts them by name.
    std::map<std::string, ThreadCost> costs;
    const long self = syscall(SYS_gettid);
    std::vector<long> tids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') tids.push_back(std::atol(entry->d_name));
        closedir(tasks);
    }
    // Directory order is not promised, and the "+1" suffixes depend on the order of the ids.
    // Sorting gives a thread the same name in both snapshots as long as the same threads are
    // alive.
    std::sort(tids.begin(), tids.end());
    std::map<std::string, int> seen;
    for (long tid : tids) {
        const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
        std::string name;
        // A thread may end between the listing and this read. Its files then fail to open, the
        // name stays empty and both costs add zero.
        std::getline(std::ifstream(dir + "comm"), name);
        if (tid == self) name = "host";
        else if (name == program_invocation_short_name) name = "unnamed";
        // Three threads called "zem-worker" get the counts 0, 1 and 2 here, and so the names
        // "zem-worker", "zem-worker+1" and "zem-worker+2".
        const int earlier = seen[name]++;
        if (earlier > 0) name += "+" + std::to_string(earlier);
        ThreadCost& cost = costs[name];
        std::ifstream status(dir + "status");
        for (std::string line; std::getline(status, line);) {
            // The match must start at position 0, which keeps out the nonvoluntary_ctxt_switches
            // line. The label is 24 characters long, so the number is parsed from behind its
            // colon.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) cost.switches += std::atol(line.c_str() + 24);
        }
        double cpuNs = 0;
        // The first field of schedstat is the time spent on the processor, in nanoseconds.
        std::ifstream(dir + "schedstat") >> cpuNs;
        cost.cpuMs += cpuNs / 1e6;
    }
    return costs;
}

void BM_Stream(benchmark::State& state, const std::string& peer) {
    const Schedule schedule{static_cast<int>(state.range(0)), std::chrono::milliseconds(state.range(1)),
                            g_options.seconds};
    // Opening happens before the measured loop, so its cost stays out of the figures and the
    // threads it starts are already in the first snapshot.
    std::unique_ptr<Player> player = MakePlayer(peer);
    if (!player->Open(schedule.BlockFrames())) return state.SkipWithError("cannot open the device");
    const Block block = SoundBlock(schedule.BlockBytes());
    const auto push = [&](long) { player->Push(block); };
    for (auto _ : state) {
        AlsaCounts countsBefore;
        ReadAlsaCounts(&countsBefore);
        const auto costsBefore = CostByThread();
        // Read after CostByThread, as the closing ProcessCpuMs is read before the second
        // CostByThread: the work of going through /proc stays outside the measured span.
        const double cpuBefore = ProcessCpuMs();
        const AlsaCounts atAudioEnd = PushAtRealTime(schedule, push);
        // Scales any stream length to ten seconds: a 10 s stream gives 1, a 2 s stream gives 5.
        const double per10s = 10 / g_options.seconds;
        state.counters["cpu_ms_per_10s"] = (ProcessCpuMs() - cpuBefore) * per10s;
        for (const auto& thread : CostByThread()) {
            const auto before = costsBefore.find(thread.first);
            // A thread that first appeared during the stream has no earlier entry, so its whole
            // cost counts.
            const ThreadCost earlier = before == costsBefore.end() ? ThreadCost{} : before->second;
            const long switches = thread.second.switches - earlier.switches;
            // Threads that never gave up the processor of their own accord are left out, along
            // with their CPU. The two counters below are set as a pair, and ThreadCosts looks up
            // the second by the name of the first.
            if (switches == 0) continue;
            state.counters["switches/" + thread.first] = static_cast<double>(switches) / schedule.Blocks();
            state.counters["cpu/" + thread.first] = (thread.second.cpuMs - earlier.cpuMs) * per10s;
        }
        const ClientLoss loss = LossOf(*player, countsBefore, atAudioEnd, schedule.Frames());
        if (loss.counted) SetLossCounters(state, loss.loss);
    }
}

// ---- shape/: a host process of its own -------------------------------------------

void BM_HostShape(benchmark::State& state, const std::string& peer) {
    char command[512];
    std::snprintf(command, sizeof command, "exec /proc/%d/exe --host-shape=%s --shape-seconds=%g --shape-lead=%d",
                  getpid(), peer.c_str(), g_options.shapeSeconds, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FILE* host = popen(command, "r");
        double cpuMs = -1, lost = 0, underruns = 0;
        const int fields =
            host ? std::fscanf(host, "cpu_ms %lf frames_lost %lf underruns %lf", &cpuMs, &lost, &underruns) : 0;
        if (host == nullptr || pclose(host) != 0 || fields < 1) return state.SkipWithError("the host process failed");
        state.counters["cpu_ms_per_10s"] = cpuMs * 10 / g_options.shapeSeconds;
        if (fields == 3) {
            state.counters["frames_lost"] = lost;
            state.counters["underruns"] = underruns;
        }
    }
}

// ---- stall/: the sound server stopped for a second ----------------------------------

void BM_Stall(benchmark::State& state, const std::string& peer) {
    const char* serverPid = std::getenv("ZEM_SOUND_SERVER_PID");
    const pid_t server = serverPid ? static_cast<pid_t>(std::atol(serverPid)) : 0;
    if (server <= 0) return state.SkipWithError("no ZEM_SOUND_SERVER_PID");
    const auto stop =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_options.stallSeconds));
    const Schedule schedule{kBlockMs, std::chrono::milliseconds(state.range(0)), 4 * g_options.stallSeconds};
    for (auto _ : state) {
        std::unique_ptr<Player> player = MakePlayer(peer);
        AlsaCounts countsBefore;
        ReadAlsaCounts(&countsBefore);
        if (!player->Open(schedule.BlockFrames())) return state.SkipWithError("cannot open the device");
        std::vector<double> pushMs;
        // Stops the server for the second quarter of the stream, on a thread
        // of its own so that it continues even while a push waits for it.
        std::thread stopper([server, stop] {
            const auto start = Clock::now();
            std::this_thread::sleep_until(start + stop);
            kill(server, SIGSTOP);
            std::this_thread::sleep_until(start + 2 * stop);
            kill(server, SIGCONT);
        });
        const Block block = SoundBlock(schedule.BlockBytes());
        const AlsaCounts atAudioEnd = PushAtRealTime(schedule, [&](long) {
            const auto start = Clock::now();
            player->Push(block);
            pushMs.push_back(SecondsSince(start) * 1e3);
        });
        stopper.join();
        std::this_thread::sleep_for(stop);  // the audio the stop held back
        const ClientLoss loss = LossOf(*player, countsBefore, atAudioEnd, schedule.Frames());
        player.reset();
        state.counters["p999_ms"] = Percentile(pushMs, 0.999);
        state.counters["max_ms"] = *std::max_element(pushMs.begin(), pushMs.end());
        if (loss.counted) SetLossCounters(state, loss.loss);
    }
}

// ---- the table ---------------------------------------------------------------------

using Run = benchmark::BenchmarkReporter::Run;

// The runs of a case sorted by their CPU; empty when it did not run.
std::vector<const Run*> ByCpu(const TableReporter& results, const std::string& name) {
    std::vector<const Run*> sorted;
    if (const std::vector<Run>* runs = results.RunsOf(name))
        for (const Run& run : *runs) sorted.push_back(&run);
    // Ascending order lets PrintCpuRows take the range from the first and last entries and the
    // median from the middle.
    std::sort(sorted.begin(), sorted.end(),
              [](const Run* a, const Run* b) { return Counter(*a, "cpu_ms_per_10s") < Counter(*b, "cpu_ms_per_10s"); });
    return sorted;
}

// Each thread's context switches per block and CPU per 10 s, then the
// switches of every thread but the host's together: the wake-ups a block
// costs beyond the host's own.
std::string ThreadCosts(const Run& run) {
    std::string text;
    double others = 0;
    for (const auto& counter : run.counters) {
        if (counter.first.rfind("switches/", 0) != 0) continue;
        const std::string thread = counter.first.substr(9);
        if (thread != "host") others += counter.second.value;
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s%s %.2f (%.1f ms)", text.empty() ? "" : ", ", thread.c_str(),
                      counter.second.value, Counter(run, ("cpu/" + thread).c_str()));
        text += entry;
    }
    char total[64];
    std::snprintf(total, sizeof total, "; all but the host %.2f", others);
    return text + total;
}

// Frames lost and underruns summed over the runs, or "" without the shim.
std::string Losses(const std::vector<const Run*>& runs) {
    double lost = 0, underruns = 0;
    for (const Run* run : runs) {
        // A negative value marks a counter the run does not have. One such run empties the text
        // for the whole peer, so a partial sum is never shown.
        if (Counter(*run, "frames_lost") < 0) return "";
        lost += Counter(*run, "frames_lost");
        underruns += Counter(*run, "underruns");
    }
    char text[96];
    std::snprintf(text, sizeof text, "; lost %.0f frames, %.0f underruns in %zu runs", lost, underruns, runs.size());
    return text;
}

// The CPU goals of a host leadMs ahead: the library's whole-process CPU at
// most ratio x the reference client's, on one server (null: on both).
struct CpuGoal {
    int leadMs;
    const char* server;
    const char* reference;
    double ratio;
};
const CpuGoal kCpuGoals[] = {
    {100, "PulseAudio", kRawAlsa, 0.7}, {100, "PipeWire", kRawAlsa, 1.0}, {100, nullptr, kSdl, 0.8},
    {20, nullptr, kRawAlsa, 1.0},       {20, nullptr, kRawAlsa20, 1.0},
};

// The CPU rows of one host: each peer's median and range (and losses,
// per-thread costs), then each of the library's paths against the goals of
// its lead, or beside raw ALSA and SDL2 where its lead has none.
void PrintCpuRows(const TableReporter& results, const std::function<std::string(const std::string&)>& caseName,
                  const std::vector<std::string>& peers, const std::string& row, int leadMs, bool threadCosts) {
    const char* serverName = std::getenv("ZEM_SOUND_SERVER");
    const std::string server = serverName ? serverName : "";
    std::map<std::string, std::vector<const Run*>> runs;
    std::map<std::string, double> median;
    const auto medianOf = [&](const std::string& peer) {
        if (runs.count(peer) == 0) {
            runs[peer] = ByCpu(results, caseName(peer));
            median[peer] = runs[peer].empty() ? -1 : Counter(*runs[peer][runs[peer].size() / 2], "cpu_ms_per_10s");
        }
        return median[peer];
    };
    for (const std::string& peer : peers) medianOf(peer);
    if (std::all_of(peers.begin(), peers.end(), [&](const std::string& peer) { return runs[peer].empty(); })) return;
    std::printf("%s: CPU per 10 s, median and range\n", row.c_str());
    for (const std::string& peer : peers) {
        const auto& sorted = runs[peer];
        if (sorted.empty()) continue;
        std::printf("  %-24s %7.1f ms, range %.1f-%.1f ms over %zu runs%s\n", peer.c_str(), median[peer],
                    Counter(*sorted.front(), "cpu_ms_per_10s"), Counter(*sorted.back(), "cpu_ms_per_10s"),
                    sorted.size(), Losses(sorted).c_str());
        if (threadCosts)
            std::printf("  %-24s switches per block (CPU per 10 s) by thread: %s\n", "",
                        ThreadCosts(*sorted[sorted.size() / 2]).c_str());
    }
    std::vector<CpuGoal> goals;
    for (const CpuGoal& goal : kCpuGoals)
        if (goal.leadMs == leadMs && (goal.server == nullptr || server == goal.server)) goals.push_back(goal);
    if (goals.empty()) goals = {{leadMs, nullptr, kRawAlsa, 0}, {leadMs, nullptr, kSdl, 0}};  // ratios alone
    for (const std::string& peer : peers) {
        if (!IsLibrary(peer) || median[peer] < 0) continue;
        std::string ratios;
        for (const CpuGoal& goal : goals) {
            const double reference = medianOf(goal.reference);
            if (reference <= 0) continue;
            const double ratio = median[peer] / reference;
            char text[96];
            if (goal.ratio > 0)
                std::snprintf(text, sizeof text, "%s%.2f x %s (goal <= %.1f: %s)", ratios.empty() ? "" : ", ", ratio,
                              goal.reference, goal.ratio, ratio <= goal.ratio ? "met" : "NOT MET");
            else std::snprintf(text, sizeof text, "%s%.2f x %s", ratios.empty() ? "" : ", ", ratio, goal.reference);
            ratios += text;
        }
        if (!ratios.empty()) std::printf("  %-24s %s\n", peer.c_str(), ratios.c_str());
    }
}

void PrintStallRows(const TableReporter& results, const std::string& server) {
    for (int leadMs : kLeadsMs) {
        for (const char* peer : kHostPeers) {
            const Run* run = results.Find(std::string("stall/") + peer + "/" + std::to_string(leadMs) + "/");
            if (run == nullptr) continue;
            std::printf("%-28s p99.9 %.3f ms, max %.3f ms; ",
                        ("push, " + server + " stopped, " + std::to_string(leadMs) + " ms ahead, " + peer).c_str(),
                        Counter(*run, "p999_ms"), Counter(*run, "max_ms"));
            if (Counter(*run, "frames_lost") < 0) std::printf("losses not counted\n");
            else
                std::printf("lost %.0f frames, %.0f underruns\n", Counter(*run, "frames_lost"),
                            Counter(*run, "underruns"));
        }
    }
}

}  // namespace

void RegisterStreaming(const StreamOptions& options) {
    g_options = options;
    for (const std::string& peer : Clients(true)) {
        for (const StreamShape& shape : StreamShapes()) {
            benchmark::RegisterBenchmark(("stream/" + peer).c_str(), BM_Stream, peer)
                ->Args({shape.blockMs, shape.leadMs})
                ->Iterations(1)
                ->Repetitions(options.runs)
                ->Unit(benchmark::kSecond);
        }
    }
    for (const char* peer : kHostPeers) {
        for (int leadMs : kLeadsMs) {
            benchmark::RegisterBenchmark((std::string("shape/") + peer).c_str(), BM_HostShape, std::string(peer))
                ->Arg(leadMs)
                ->Iterations(1)
                ->Repetitions(options.shapeRuns)
                ->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark((std::string("stall/") + peer).c_str(), BM_Stall, std::string(peer))
                ->Arg(leadMs)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
}

void PrintStreamingTable(const TableReporter& results) {
    const char* serverName = std::getenv("ZEM_SOUND_SERVER");
    const std::string server = serverName ? serverName : "default device";
    for (const StreamShape& shape : StreamShapes()) {
        const std::string args = "/" + std::to_string(shape.blockMs) + "/" + std::to_string(shape.leadMs) + "/";
        PrintCpuRows(
            results, [&](const std::string& peer) { return "stream/" + peer + args; }, Clients(true),
            "stream " + std::to_string(shape.blockMs) + " ms blocks, " + std::to_string(shape.leadMs) + " ms ahead, " +
                server,
            shape.leadMs, true);
    }
    for (int leadMs : kLeadsMs) {
        const std::string arg = "/" + std::to_string(leadMs) + "/";
        PrintCpuRows(
            results, [&](const std::string& peer) { return "shape/" + peer + arg; },
            std::vector<std::string>(std::begin(kHostPeers), std::end(kHostPeers)),
            "host shape, " + std::to_string(leadMs) + " ms ahead, " + server, leadMs, false);
    }
    PrintStallRows(results, server);
}

int RunHostShape(const std::string& peer, const StreamOptions& options) {
    const double cpuBefore = ProcessCpuMs();
    const Schedule schedule{kBlockMs, std::chrono::milliseconds(options.shapeLeadMs), options.shapeSeconds};
    AlsaCounts countsBefore;
    ReadAlsaCounts(&countsBefore);
    std::unique_ptr<Player> player = MakePlayer(peer);
    if (player == nullptr || !player->Open(schedule.BlockFrames())) return 1;
    const Block block = SoundBlock(schedule.BlockBytes());
    const AlsaCounts atAudioEnd = PushAtRealTime(schedule, [&](long) { player->Push(block); });
    const ClientLoss loss = LossOf(*player, countsBefore, atAudioEnd, schedule.Frames());
    player.reset();
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    if (!loss.counted) {
        std::printf("cpu_ms %.3f\n", cpuMs);
        return 0;
    }
    std::printf("cpu_ms %.3f frames_lost %lld underruns %lld\n", cpuMs, loss.loss.framesLost, loss.loss.underruns);
    return 0;
}

}  // namespace zem_bench
