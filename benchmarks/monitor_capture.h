// What the null sink of the run (the wrappers' zem_null) played, and when:
// zem_monitor_capture (monitor_recorder.cpp) records the sink's monitor with
// the server's own client library (libpulse on PulseAudio, a pw_stream with
// stream.capture.sink on PipeWire), and stamps each chunk with the time its
// first frame was played by the sink: the time it was read less the
// capture's own latency as the server reports it (pa_stream_get_latency of
// the record stream, which on a monitor counts the sink's latency as
// negative; pw_time's delay of the capture stream). A benchmark starts it
// in a process of its own (MonitorCapture), plays, stops it by its pid, and
// finds its sound in what was recorded: clicks, and silences inside a wave.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zem_bench {

// The clock of every stamp: CLOCK_MONOTONIC, in ns.
inline std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The recording's file: chunks, each a ChunkHeader and then frames samples
// of the left channel (S16, native order).
struct ChunkHeader {
    std::int64_t heardNs;  // CLOCK_MONOTONIC when the chunk's first frame was played
    std::uint32_t frames;
    std::uint32_t rate;
};

// A recording of the left channel, with when each frame was heard.
struct Heard {
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> chunkStart;     // the first frame of each chunk
    std::vector<std::int64_t> chunkHeardNs;  // and when it was heard
    unsigned rate = 0;

    std::int64_t HeardNs(std::size_t frame) const;
};

// Loud: at least half of full scale, what a click or the square wave is.
constexpr std::int16_t kLoud = 16384;

// When each click was heard: its first loud frame, after at least
// quietSeconds of quiet (or the recording's start).
std::vector<std::int64_t> ClickOnsets(const Heard& heard, double quietSeconds);

// When the first loud frame was heard, or -1 when none was.
std::int64_t FirstLoudNs(const Heard& heard);

// The silences inside a sound that is loud but for its edges (a square
// wave): quiet stretches of at least 1 ms from its first loud frame to its
// last. A resampling server leaves a few quiet frames at each edge; 1 ms is
// far more.
struct Silences {
    int count = 0;
    double totalMs = 0;
    double longestMs = 0;
    double soundMs = 0;  // from the first loud frame to the last
};
Silences FindSilences(const Heard& heard);

// Records the sink's monitor from construction until Stop, in a process of
// its own that runs on every core but the one benchmarks/squeeze.sh
// squeezes (ZEM_SQUEEZED_CORE).
class MonitorCapture {
public:
    MonitorCapture();
    ~MonitorCapture();
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;

    // False when the recorder did not start recording within 5 s.
    bool Recording() const { return recording_; }
    // Stops the recorder and reads what it recorded.
    Heard Stop();

private:
    std::string path_;
    pid_t pid_ = -1;
    bool recording_ = false;
};

}  // namespace zem_bench
