// A real-time stream as hosts push it: 48 kHz stereo 16-bit in 10 ms or
// 20 ms blocks, each pushed 100 ms before it is due, by zem_tamrel and by
// the ways a host would do it without: raw ALSA's blocking writes, SDL2's
// queue and PortAudio's blocking writes. Each run reports the process's CPU
// over the stream and each thread's voluntary context switches per block.
#pragma once

#include "bench_support.h"

namespace zem_bench {

struct StreamOptions {
    double seconds = 10;  // of audio per run
    int runs = 3;         // interleaved runs per case; the table shows the median
};

void RegisterStreaming(const StreamOptions& options);

// The stream rows of the closing table, when they ran.
void PrintStreamingTable(const TableReporter& results);

}  // namespace zem_bench
