// The rows judged by what the sink played, as its monitor recorded it
// (monitor_capture.h), for every client of clients.h; a host pushes 10 ms
// blocks ahead of their time, at each lead of kLeadsMs (100, 50, 20 ms) or,
// for the gaps, of kGapLeadsMs (100, 20 ms).
//
// latency/      push to heard: a click (1 ms at full scale, 1 ms at its
//               negative, after quiet sound) opens every 25th block; its
//               push time beside the time the sink played its first loud
//               frame. Each run is one stream; the table gives every
//               click's figure over all runs. For the native prototypes the
//               same click by the server's own timing too: the check of the
//               capture's stamps.
// first_heard/  the start as the listener has it: from just before the
//               library's init (or raw ALSA's open and set-up, SDL2's open)
//               to the first frame of a square wave the host pushes at its
//               lead from then on; the start call's own time beside it.
// gaps/         a 250 Hz full-scale square wave: the silences of 1 ms or
//               more inside it (from its first loud frame to its last),
//               frames lost and underruns. One stream per run; run under
//               benchmarks/squeeze.sh (which sets ZEM_SQUEEZED_CORE) for the
//               rows under busy loops, which are the starved host's rows.
#pragma once

#include "bench_support.h"

namespace zem_bench {

struct HeardOptions {
    int latencyRuns = 5;        // streams per latency/ case
    double latencySeconds = 3;  // of audio per latency/ stream: 11 clicks
    int gapStreams = 20;        // streams per gaps/ case
    double gapSeconds = 5;      // of wave per gaps/ stream
    int firstHeardRuns = 5;     // starts per first_heard/ case
};

void RegisterHeard(const HeardOptions& options);

// The rows of the closing table from the cases that ran, each against the
// goal it is judged by.
void PrintHeardTable(const TableReporter& results);

}  // namespace zem_bench
