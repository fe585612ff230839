// What the counting shim (alsa_count_shim.cpp, preloaded with LD_PRELOAD)
// has seen of a process's playback through libasound, since the process
// started. A benchmark reads it through ReadAlsaCounts in bench_support.h.
#pragma once

struct AlsaCounts {
    long long framesAccepted = 0;  // frames snd_pcm_writei accepted
    long long soundAccepted = 0;   // of those, frames not all zero (silence a peer adds is left out)
    long long underruns = 0;       // snd_pcm_recover calls for -EPIPE or -ESTRPIPE
    long long failedRecoveries = 0;
    long long lastAcceptedNs = 0;  // CLOCK_MONOTONIC of the last write that took frames
};

// When ZEM_ALSA_COUNTS_AT_EXIT names a file, the shim writes there, as the
// process ends (after its exit handlers), one line:
// "frames_accepted N last_accepted_ns T ended_ns T".
#define ZEM_ALSA_COUNTS_AT_EXIT "ZEM_ALSA_COUNTS_AT_EXIT"

// The shim's one extra symbol; the benchmark looks it up at run time.
#define ZEM_ALSA_COUNTS_SYMBOL "zem_bench_alsa_counts"
