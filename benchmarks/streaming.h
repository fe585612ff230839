// A real-time stream as hosts push it: 48 kHz stereo 16-bit in 10 ms or
// 20 ms blocks, each pushed ahead of its due time, by the clients of
// clients.h: zem_tamrel on each path and the ways a host would do it
// without.
//
// stream/  the process's CPU over a stream of 10 ms or 20 ms blocks at
//          each lead of kLeadsMs (100, 50 and 20 ms; 10 ms blocks only at
//          20 ms), for every client; each thread's voluntary context
//          switches per block, and frames lost and underruns (by the
//          counting shim, preloaded, where the sound goes through ALSA, or
//          the native prototypes' own counts);
// shape/   a host of another shape: a fresh process (this program again,
//          --host-shape=PEER) opens, streams 10 ms blocks at each lead and
//          closes; its whole CPU, all threads, from main to after the close;
// stall/   the private sound server (ZEM_SOUND_SERVER_PID) stopped for a
//          second mid-stream, at each lead: how long each push took, and
//          frames lost after it.
// The hosts on a core shared with busy loops are gaps/ rows (heard.h),
// judged by what the sink played.
#pragma once

#include "bench_support.h"

namespace zem_bench {

struct StreamOptions {
    double seconds = 10;       // of audio per stream/ run
    int runs = 5;              // interleaved runs per stream/ case; the table shows median and range
    double shapeSeconds = 10;  // of audio per shape/ run
    int shapeRuns = 3;         // runs per shape/ case
    int shapeLeadMs = 100;     // of the host in a process of its own (--host-shape)
    double stallSeconds = 1;   // the server is stopped for, a quarter into a stream four times as long
};

void RegisterStreaming(const StreamOptions& options);

// The rows of the closing table from the cases that ran.
void PrintStreamingTable(const TableReporter& results);

// One stream of the host shape by peer, then prints its cost; the process's
// exit status. What shape/ runs in a process of its own.
int RunHostShape(const std::string& peer, const StreamOptions& options);

}  // namespace zem_bench
