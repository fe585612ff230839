/*
 * Measures what a listener would get from a playback client: a case records the sink's monitor,
 * opens a player, pushes blocks in real time, stops the recording and derives its figures from the
 * captured sound. RegisterHeard comes first, since it stores the options the cases read and
 * registers the cases by name. The cases leave per-run figures in the benchmark counters, and the
 * latency case also pools per-click figures in two global maps. PrintHeardTable comes last, in the
 * same process, and finds the runs by those same names.
 */
#include "heard.h"

#include "clients.h"
#include "monitor_capture.h"
#include "native_clients.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zem_bench {

namespace {

constexpr int kBlockMs = 10;
constexpr long kClickEvery = 25;  // blocks: a click every 250 ms
// 25 * 10 * 1000000 = 250,000,000 ns. BM_Latency closes the last click's search window with it, as
// no later push exists to do so.
constexpr std::int64_t kClickIntervalNs = kClickEvery * kBlockMs * 1000000;
constexpr std::int16_t kFullScale = 32767;
// What the capture may still be on its way with after the stream's tail.
constexpr std::chrono::milliseconds kCaptureTail{100};
// Quiet before a click's first loud frame, for it to count as one.
constexpr double kQuietBeforeClickSeconds = 0.05;
// A heard click may seem this much earlier than its push: the stamps'
// own error, which a negative figure in the table then shows.
constexpr std::int64_t kEarlyNs = 5000000;

// Push to heard of the library for a host this far ahead, at most.
constexpr int kLatencyGoalLeadMs = 20;
constexpr double kLatencyGoalMs = 25;
// Of a gaps/ stream's wave, what may be missing from its start and end
// together for it to count as whole.
constexpr double kCutMs = 20;
// Of the wave a first_heard/ host plays: enough for its first frame to be
// heard at any lead.
constexpr double kFirstHeardSeconds = 0.5;

HeardOptions g_options;
// Every click's push-to-heard figure, and (native prototypes) the heard
// time less the server's own time for the click, by client and lead
// (LeadKey), over all runs.
std::map<std::string, std::vector<double>> g_clickMs, g_checkMs;

// BM_Latency files its figures under this key and PrintLatencyRows looks them up with it, so both
// must build it here; client "x" at 20 ms gives "x/20".
std::string LeadKey(const std::string& client, int leadMs) { return client + "/" + std::to_string(leadMs); }

std::chrono::milliseconds LeadOf(const benchmark::State& state) { return std::chrono::milliseconds(state.range(0)); }

// Calls sample once per frame and writes the value to both 16-bit channels. The second copy lands
// two bytes into the frame, so kFrameBytes has to be at least 4.
Block Frames(std::size_t frames, const std::function<std::int16_t(std::size_t frame)>& sample) {
    Block block(frames * kFrameBytes);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t value = sample(f);
        std::memcpy(&block[f * kFrameBytes], &value, 2);
        std::memcpy(&block[f * kFrameBytes + 2], &value, 2);
    }
    return block;
}

// A click at the block's start, then the same quiet sound as the rest.
Block ClickBlock(std::size_t frames) {
    // At 48000 frames a second, for instance, ms is 48: frames 0 to 47 are 32767, frames 48 to 95
    // are -32767, and the rest repeat the sample taken from a one-frame SoundBlock.
    const std::size_t ms = kRate / 1000;
    const Block quiet = SoundBlock(kFrameBytes);
    std::int16_t quietSample;
    std::memcpy(&quietSample, quiet.data(), 2);
    return Frames(frames, [&](std::size_t f) {
        return f < ms ? kFullScale : f < 2 * ms ? static_cast<std::int16_t>(-kFullScale) : quietSample;
    });
}

// Block number index of a 250 Hz square wave at full scale.
Block SquareBlock(std::size_t frames, long index) {
    // The phase comes from the frame's place in the whole stream, so the wave runs on across block
    // borders. At 48000 Hz a half period is 96 frames: block 0 of 480 frames ends in half period 4
    // (negative) and block 1 starts with number 5 (positive).
    const std::size_t halfPeriod = kRate / 500;
    return Frames(frames, [&](std::size_t f) {
        return ((index * frames + f) / halfPeriod) % 2 ? kFullScale : static_cast<std::int16_t>(-kFullScale);
    });
}

// The first onset at or after a push (but for the stamps' error) and before
// the next click's push, or -1.
std::int64_t OnsetOf(const std::vector<std::int64_t>& onsets, std::int64_t pushNs, std::int64_t nextPushNs) {
    // The binary search needs onsets in ascending order. With pushes at 1000 and 1250 ms the
    // window runs from 995 up to but not including 1245 ms; the next click's window starts where
    // this one ends, so one onset cannot be counted for two clicks.
    const auto found = std::lower_bound(onsets.begin(), onsets.end(), pushNs - kEarlyNs);
    return found != onsets.end() && *found < nextPushNs - kEarlyNs ? *found : -1;
}

// Pairs each click's push time with the first onset found in its window. The counters are
// assigned, not added up, so they describe a single stream and rely on the one iteration per run
// set in RegisterHeard.
void BM_Latency(benchmark::State& state, const std::string& client) {
    const Schedule schedule{kBlockMs, LeadOf(state), g_options.latencySeconds};
    const std::string key = LeadKey(client, static_cast<int>(state.range(0)));
    const Block quiet = SoundBlock(schedule.BlockBytes());
    const Block click = ClickBlock(schedule.BlockFrames());
    for (auto _ : state) {
        // The capture starts before the player is made, so that the recording covers the stream
        // from its first frame.
        MonitorCapture capture;
        if (!capture.Recording()) return state.SkipWithError("the monitor capture did not start");
        std::unique_ptr<Player> player = MakePlayer(client);
        if (!player->Open(schedule.BlockFrames())) return state.SkipWithError("cannot open the device");
        std::vector<std::int64_t> pushNs;
        std::vector<long> clickBlocks;
        PushAtRealTime(schedule, [&](long index) {
            // Block 0 is left out, which puts 250 ms of quiet sound ahead of the first click. A 3
            // s stream has 300 blocks, so the clicks are blocks 25, 50 and so on to 275: eleven.
            const bool isClick = index > 0 && index % kClickEvery == 0;
            if (isClick) {
                // Stamped before the push, so that time spent inside Push counts as latency.
                pushNs.push_back(MonotonicNs());
                clickBlocks.push_back(index);
            }
            player->Push(isClick ? click : quiet);
        });
        std::this_thread::sleep_for(kCaptureTail);
        const Heard heard = capture.Stop();
        const std::vector<std::int64_t> onsets = ClickOnsets(heard, kQuietBeforeClickSeconds);
        // Null for a client that is not a native prototype; serverNs then stays -1 and no check
        // figure is stored. The pointer refers into player, which therefore has to outlive the
        // loop below.
        const auto* native = dynamic_cast<const NativePlayer*>(player.get());
        std::vector<double> runMs;
        for (std::size_t k = 0; k < pushNs.size(); ++k) {
            const std::int64_t next = k + 1 < pushNs.size() ? pushNs[k + 1] : pushNs[k] + kClickIntervalNs;
            const std::int64_t onset = OnsetOf(onsets, pushNs[k], next);
            // A click without an onset adds no figure at all, so lost clicks show as "heard" being
            // less than "clicks" and do not distort the median.
            if (onset < 0) continue;
            runMs.push_back((onset - pushNs[k]) / 1e6);
            // The click opens its block, so block number times frames per block is the position in
            // the stream of its first frame: with 480-frame blocks, block 25 gives frame 12000.
            const std::int64_t serverNs = native ? native->PlaysAtNs(clickBlocks[k] * schedule.BlockFrames()) : -1;
            if (serverNs >= 0) g_checkMs[key].push_back((onset - serverNs) / 1e6);
        }
        // Appended rather than assigned: the repetitions of a case share one key, and the table
        // takes its median over all of their clicks.
        g_clickMs[key].insert(g_clickMs[key].end(), runMs.begin(), runMs.end());
        state.counters["clicks"] = static_cast<double>(pushNs.size());
        state.counters["heard"] = static_cast<double>(runMs.size());
        state.counters["median_ms"] = runMs.empty() ? -1 : Percentile(runMs, 0.5);
    }
}

std::vector<Block> SquareWave(const Schedule& schedule) {
    std::vector<Block> wave;
    for (long i = 0; i < schedule.Blocks(); ++i) wave.push_back(SquareBlock(schedule.BlockFrames(), i));
    return wave;
}

void BM_Gaps(benchmark::State& state, const std::string& client) {
    const Schedule schedule{kBlockMs, LeadOf(state), g_options.gapSeconds};
    // Built before the timed stream, so that computing samples cannot delay a push and cause a gap
    // of its own.
    const std::vector<Block> wave = SquareWave(schedule);
    for (auto _ : state) {
        MonitorCapture capture;
        if (!capture.Recording()) return state.SkipWithError("the monitor capture did not start");
        std::unique_ptr<Player> player = MakePlayer(client);
        AlsaCounts before;
        // Read before Open, as the baseline LossOf gets together with the counts taken at the end
        // of the audio.
        ReadAlsaCounts(&before);
        if (!player->Open(schedule.BlockFrames())) return state.SkipWithError("cannot open the device");
        const AlsaCounts atAudioEnd = PushAtRealTime(schedule, [&](long index) { player->Push(wave[index]); });
        std::this_thread::sleep_for(kCaptureTail);
        const Heard heard = capture.Stop();
        // LossOf takes the player itself, so it has to come before the reset.
        const ClientLoss loss = LossOf(*player, before, atAudioEnd, schedule.Frames());
        player.reset();
        const Silences silences = FindSilences(heard);
        state.counters["silences"] = silences.count;
        state.counters["silence_ms"] = silences.totalMs;
        state.counters["longest_ms"] = silences.longestMs;
        state.counters["wave_ms"] = silences.soundMs;
        // Without counts the two counters stay unset, rather than zero, so that the table can tell
        // "not counted" from "nothing lost".
        if (loss.counted) {
            state.counters["frames_lost"] = static_cast<double>(loss.loss.framesLost);
            state.counters["underruns"] = static_cast<double>(loss.loss.underruns);
        }
    }
}

// From the start of playback (the library's init, raw ALSA's open and
// set-up, SDL2's open) to the first frame the sink played, for a host that
// then pushes a square wave at its lead from the start; the start itself
// beside it.
void BM_FirstHeard(benchmark::State& state, const std::string& client) {
    const Schedule schedule{kBlockMs, LeadOf(state), kFirstHeardSeconds};
    const std::vector<Block> wave = SquareWave(schedule);
    for (auto _ : state) {
        MonitorCapture capture;
        if (!capture.Recording()) return state.SkipWithError("the monitor capture did not start");
        std::unique_ptr<Player> player = MakePlayer(client);
        // Taken after MakePlayer, so constructing the player is outside both figures; start_ms
        // covers Open alone, while heard_ms runs from the same stamp to the first loud frame.
        const std::int64_t startNs = MonotonicNs();
        if (!player->Open(schedule.BlockFrames())) return state.SkipWithError("cannot open the device");
        const std::int64_t openNs = MonotonicNs();
        PushAtRealTime(schedule, [&](long index) { player->Push(wave[index]); });
        std::this_thread::sleep_for(kCaptureTail);
        const std::int64_t heardNs = FirstLoudNs(capture.Stop());
        player.reset();
        state.counters["start_ms"] = (openNs - startNs) / 1e6;
        // The stamps' own error may put the first frame a little before the
        // start's end, or (PulseAudio) before its start: a negative figure.
        state.counters["heard"] = heardNs >= 0;
        // Left unset for a silent run. SpreadOf skips runs lacking a counter, so silence lowers
        // the number of runs heard instead of pulling the median down.
        if (heardNs >= 0) state.counters["heard_ms"] = (heardNs - startNs) / 1e6;
    }
}

// ---- the table -------------------------------------------------------------

using Run = benchmark::BenchmarkReporter::Run;

const char* Met(bool met) { return met ? "met" : "NOT MET"; }

std::string ServerName() {
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    return server ? server : "default device";
}

void PrintLatencyRows(const TableReporter& results, int leadMs) {
    const std::string lead = std::to_string(leadMs);
    bool header = false;
    for (const std::string& client : Clients(false)) {
        // The name given in RegisterHeard, followed by the lead, which the benchmark library
        // appends as an argument after a slash. A change to either side must be made in both. A
        // case that did not run is passed over, and the header waits for the first client that has
        // runs.
        const std::vector<Run>* runs = results.RunsOf("latency/" + client + "/" + lead + "/");
        if (runs == nullptr) continue;
        if (!header) {
            std::printf("latency, %s, push to heard, a host %d ms ahead (every click of every run",
                        ServerName().c_str(), leadMs);
            if (leadMs == kLatencyGoalLeadMs) std::printf("; goal for the library: median <= %.0f ms", kLatencyGoalMs);
            std::printf(")\n");
            header = true;
        }
        const bool judged = IsLibrary(client) && leadMs == kLatencyGoalLeadMs;
        // A copy, so sorting leaves the map as it was. A key that was never filled yields an empty
        // vector, which is reported below as no click heard.
        std::vector<double> clicks = g_clickMs[LeadKey(client, leadMs)], runMedians;
        double pushed = 0;
        for (const Run& run : *runs) {
            pushed += Counter(run, "clicks");
            if (Counter(run, "median_ms") >= 0) runMedians.push_back(Counter(run, "median_ms"));
        }
        std::sort(clicks.begin(), clicks.end());
        std::sort(runMedians.begin(), runMedians.end());
        if (clicks.empty()) {
            std::printf("  %-24s no click heard of %.0f%s\n", client.c_str(), pushed, judged ? "; goal: NOT MET" : "");
            continue;
        }
        const double median = Percentile(clicks, 0.5);
        std::printf(
            "  %-24s median %6.1f ms, range %.1f-%.1f ms, %zu of %.0f clicks heard; run medians %.1f-%.1f ms "
            "over %zu runs",
            client.c_str(), median, clicks.front(), clicks.back(), clicks.size(), pushed, runMedians.front(),
            runMedians.back(), runMedians.size());
        if (judged) std::printf("; goal <= %.0f ms: %s", kLatencyGoalMs, Met(median <= kLatencyGoalMs));
        std::printf("\n");
        std::vector<double> check = g_checkMs[LeadKey(client, leadMs)];
        if (check.empty()) continue;
        std::sort(check.begin(), check.end());
        std::printf(
            "  %-24s   capture check: heard less the server's own play time, median %.2f ms, range "
            "%.2f-%.2f ms over %zu clicks\n",
            "", Percentile(check, 0.5), check.front(), check.back(), check.size());
    }
}

// Sums over the streams of one case. A shortestWaveMs of -1 means that no stream has been seen
// yet.
struct GapTotals {
    int streams = 0, clean = 0;
    double silenceMs = 0, longestMs = 0, shortestWaveMs = -1;
    bool counted = true;
    double lost = 0, underruns = 0;
};

GapTotals GapsOf(const std::vector<Run>& runs) {
    GapTotals totals;
    for (const Run& run : runs) {
        ++totals.streams;
        // Whole: no silence inside, and none of the wave's start or end
        // missing (a path that drops every block is silent throughout).
        totals.clean += Counter(run, "silences") == 0 && Counter(run, "wave_ms") >= g_options.gapSeconds * 1e3 - kCutMs;
        totals.silenceMs += Counter(run, "silence_ms");
        totals.longestMs = std::max(totals.longestMs, Counter(run, "longest_ms"));
        const double wave = Counter(run, "wave_ms");
        totals.shortestWaveMs = totals.shortestWaveMs < 0 ? wave : std::min(totals.shortestWaveMs, wave);
        // One run without loss counts makes the whole row uncounted. The sums below clamp at zero,
        // so a negative figure cannot offset the losses of other runs.
        totals.counted = totals.counted && Counter(run, "frames_lost") >= 0;
        totals.lost += std::max(0.0, Counter(run, "frames_lost"));
        totals.underruns += std::max(0.0, Counter(run, "underruns"));
    }
    return totals;
}

// The goal depends on ZEM_SQUEEZED_CORE. Unset, every library stream has to be whole; set, the
// library's total silence is held against raw ALSA's at the same lead. Both totals cover the same
// number of repetitions, which makes them comparable. Without reference runs a squeezed row prints
// no goal.
void PrintGapRows(const TableReporter& results, int leadMs) {
    const char* squeezed = std::getenv("ZEM_SQUEEZED_CORE");
    const char* loops = std::getenv("ZEM_SQUEEZE_LOOPS");
    const std::string lead = "/" + std::to_string(leadMs) + "/";
    const char* referenceName = RawAlsaAtLead(leadMs);
    const std::vector<Run>* referenceRuns = results.RunsOf(std::string("gaps/") + referenceName + lead);
    const GapTotals reference = referenceRuns ? GapsOf(*referenceRuns) : GapTotals{};
    bool header = false;
    for (const std::string& client : Clients(false)) {
        const std::vector<Run>* runs = results.RunsOf("gaps/" + client + lead);
        if (runs == nullptr) continue;
        if (!header) {
            // The text about busy loops is a temporary string that lives until printf returns; a
            // pointer to it saved in an earlier statement would dangle.
            std::printf(
                "gaps, %s, a 250 Hz square wave from a host %d ms ahead%s (silences >= 1 ms inside it)\n",
                ServerName().c_str(), leadMs,
                squeezed ? (std::string(", ") + (loops ? loops : "3") + " busy loops on its core").c_str() : "");
            header = true;
        }
        const GapTotals gaps = GapsOf(*runs);
        std::printf(
            "  %-24s %d of %d streams whole; silence %.1f ms in all, longest %.1f ms; wave heard "
            ">= %.0f ms",
            client.c_str(), gaps.clean, gaps.streams, gaps.silenceMs, gaps.longestMs, gaps.shortestWaveMs);
        if (gaps.counted) std::printf("; lost %.0f frames, %.0f underruns", gaps.lost, gaps.underruns);
        else std::printf("; losses not counted");
        if (IsLibrary(client) && !squeezed)
            std::printf("; goal every stream whole: %s", Met(gaps.clean == gaps.streams));
        if (IsLibrary(client) && squeezed && referenceRuns)
            std::printf("; goal silence <= %s's %.1f ms, no frame lost: %s", referenceName, reference.silenceMs,
                        Met(gaps.silenceMs <= reference.silenceMs && (!gaps.counted || gaps.lost == 0)));
        std::printf("\n");
    }
}

// The median and range of a counter over a case's runs that have it; no
// runs when none has.
struct Spread {
    double median = -1, low = -1, high = -1;
    std::size_t runs = 0;
};
// Skips runs that lack the counter: if one of five runs heard nothing, the "heard_ms" spread
// covers four values and runs is 4.
Spread SpreadOf(const std::vector<Run>& runs, const char* counter) {
    std::vector<double> values;
    for (const Run& run : runs)
        if (run.counters.count(counter)) values.push_back(run.counters.at(counter).value);
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.median = Percentile(values, 0.5);
    spread.low = values.front();
    spread.high = values.back();
    spread.runs = values.size();
    return spread;
}

void PrintFirstHeardRows(const TableReporter& results, int leadMs) {
    const std::string lead = "/" + std::to_string(leadMs) + "/";
    const char* referenceName = RawAlsaAtLead(leadMs);
    const std::vector<Run>* referenceRuns = results.RunsOf(std::string("first_heard/") + referenceName + lead);
    const Spread reference = referenceRuns ? SpreadOf(*referenceRuns, "heard_ms") : Spread{};
    bool header = false;
    for (const std::string& client : Clients(false)) {
        const std::vector<Run>* runs = results.RunsOf("first_heard/" + client + lead);
        if (runs == nullptr) continue;
        if (!header) {
            std::printf(
                "first frame heard, %s, a host %d ms ahead: from init (the library) or open to the sink's first "
                "frame of it; the start itself beside it\n",
                ServerName().c_str(), leadMs);
            header = true;
        }
        // The two spreads may cover different numbers of runs, as start_ms is set even when
        // nothing was heard.
        const Spread heard = SpreadOf(*runs, "heard_ms"), start = SpreadOf(*runs, "start_ms");
        if (heard.runs == 0) {
            std::printf("  %-24s nothing heard in %zu runs%s\n", client.c_str(), runs->size(),
                        IsLibrary(client) ? "; goal: NOT MET" : "");
            continue;
        }
        std::printf("  %-24s heard %6.1f ms, range %.1f-%.1f ms in %zu of %zu runs; start %.2f ms (%.2f-%.2f)",
                    client.c_str(), heard.median, heard.low, heard.high, heard.runs, runs->size(), start.median,
                    start.low, start.high);
        // The reference needs at least one heard run, or its median would be the -1 placeholder.
        // Medians of 45 and 50 ms print as 0.90 and meet the goal, provided that every library run
        // was heard.
        if (IsLibrary(client) && reference.runs > 0)
            std::printf("; %.2f x %s, goal <= 1: %s", heard.median / reference.median, referenceName,
                        Met(heard.median <= reference.median && heard.runs == runs->size()));
        std::printf("\n");
    }
}

}  // namespace

void RegisterHeard(const HeardOptions& options) {
    // Stored before any case runs, because the cases read their stream lengths from it and GapsOf
    // later judges against the same gapSeconds.
    g_options = options;
    for (const std::string& client : Clients(false)) {
        for (int leadMs : kLeadsMs) {
            // One iteration makes each repetition exactly one stream. It also keeps the benchmark
            // library from making trial runs to choose a count, whose clicks would end up in
            // g_clickMs too.
            benchmark::RegisterBenchmark(("latency/" + client).c_str(), BM_Latency, client)
                ->Arg(leadMs)
                ->Iterations(1)
                ->Repetitions(options.latencyRuns)
                ->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark(("first_heard/" + client).c_str(), BM_FirstHeard, client)
                ->Arg(leadMs)
                ->Iterations(1)
                ->Repetitions(options.firstHeardRuns)
                ->Unit(benchmark::kSecond);
        }
        for (int leadMs : kGapLeadsMs) {
            benchmark::RegisterBenchmark(("gaps/" + client).c_str(), BM_Gaps, client)
                ->Arg(leadMs)
                ->Iterations(1)
                ->Repetitions(options.gapStreams)
                ->Unit(benchmark::kSecond);
        }
    }
}

void PrintHeardTable(const TableReporter& results) {
    for (int leadMs : kLeadsMs) PrintLatencyRows(results, leadMs);
    for (int leadMs : kLeadsMs) PrintFirstHeardRows(results, leadMs);
    for (int leadMs : kGapLeadsMs) PrintGapRows(results, leadMs);
}

}  // namespace zem_bench
