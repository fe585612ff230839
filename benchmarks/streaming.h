// A real-time stream as hosts push it: 48 kHz stereo 16-bit in 10 ms or
// 20 ms blocks, each pushed ahead of its due time, by the clients of
// clients.h: zem_tamrel on each path and the ways a host would do it
// without.
//
// stream/  the process's CPU over a stream of 10 ms or 20 ms blocks 100 ms
//          ahead, or of 10 ms blocks 20 ms ahead, for every client; each
//          thread's voluntary context switches per block, and frames lost
//          and underruns (by the counting shim, preloaded, or the native
//          prototypes' own counts);
// shape/   a host of another shape: a fresh process (this program again,
//          --host-shape=PEER) opens, streams 10 ms blocks 100 ms ahead and
//          closes; its whole CPU, all threads, from main to after the close;
// stall/   the private sound server (ZEM_SOUND_SERVER_PID) stopped for a
//          second mid-stream: how long each push took, and frames lost
//          after it;
// starve/  many short streams, 20 ms or 50 ms ahead, on a core that
//          benchmarks/squeeze.sh shares with busy loops: streams completed,
//          frames lost, underruns.
#pragma once

#include "bench_support.h"

namespace zem_bench {

struct StreamOptions {
    double seconds = 10;       // of audio per stream/ run
    int runs = 5;              // interleaved runs per stream/ case; the table shows median and range
    double shapeSeconds = 10;  // of audio per shape/ run
    int shapeRuns = 3;         // runs per shape/ case
    double stallSeconds = 1;   // the server is stopped for, a quarter into a stream four times as long
    int starveStreams = 20;    // streams per starve/ case
    double starveSeconds = 2;  // of audio per starved stream
};

void RegisterStreaming(const StreamOptions& options);

// The rows of the closing table from the cases that ran.
void PrintStreamingTable(const TableReporter& results);

// One stream of the host shape by peer, then prints its cost; the process's
// exit status. What shape/ runs in a process of its own.
int RunHostShape(const std::string& peer, const StreamOptions& options);

}  // namespace zem_bench
