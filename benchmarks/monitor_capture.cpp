/*
 * Records through a child process and analyses the result. The constructor forks the recorder
 * program, which writes chunks to a temporary file and reports over a pipe when it is running;
 * Stop interrupts it, waits for it and loads the file. The free functions then search those
 * samples for loud and quiet stretches, and HeardNs turns frame numbers into times.
 */
#include "monitor_capture.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zem_bench {

// Finds the last chunk starting at or before the frame and counts on from its stamp. With chunks
// at 0, 480 and 960 and a rate of 48000, frame 500 is 20 frames into the second, 416,666 ns after
// its stamp. Without chunks the result is -1.
std::int64_t Heard::HeardNs(std::size_t frame) const {
    const auto after = std::upper_bound(chunkStart.begin(), chunkStart.end(), frame);
    if (after == chunkStart.begin()) return -1;
    const std::size_t chunk = static_cast<std::size_t>(after - chunkStart.begin()) - 1;
    return chunkHeardNs[chunk] +
           static_cast<std::int64_t>(frame - chunkStart[chunk]) * 1000000000 / static_cast<std::int64_t>(rate);
}

namespace {

// A run of quiet frames, between loud ones or before the first.
struct Quiet {
    std::size_t start;
    std::size_t frames;
};

bool IsLoud(std::int16_t sample) { return sample <= -kLoud || sample >= kLoud; }

// The quiet runs: the leading one (before the first loud frame) included,
// the trailing one (after the last) not.
std::vector<Quiet> QuietRuns(const Heard& heard) {
    // Loud frames at 3, 4 and 9 give the runs {0, 3} and {5, 4}.
    std::vector<Quiet> runs;
    std::size_t quietFrom = 0;
    for (std::size_t frame = 0; frame < heard.samples.size(); ++frame) {
        if (!IsLoud(heard.samples[frame])) continue;
        if (frame > quietFrom) runs.push_back({quietFrom, frame - quietFrom});
        quietFrom = frame + 1;
    }
    return runs;
}

}  // namespace

std::vector<std::int64_t> ClickOnsets(const Heard& heard, double quietSeconds) {
    std::vector<std::int64_t> onsets;
    // The frame just past a run is the loud one that ended it, so the index is valid.
    for (const Quiet& run : QuietRuns(heard))
        if (run.frames >= quietSeconds * heard.rate) onsets.push_back(heard.HeardNs(run.start + run.frames));
    return onsets;
}

std::int64_t FirstLoudNs(const Heard& heard) {
    const auto firstLoud = std::find_if(heard.samples.begin(), heard.samples.end(), IsLoud);
    return firstLoud == heard.samples.end()
               ? -1
               : heard.HeardNs(static_cast<std::size_t>(firstLoud - heard.samples.begin()));
}

Silences FindSilences(const Heard& heard) {
    Silences silences;
    const auto firstLoud = std::find_if(heard.samples.begin(), heard.samples.end(), IsLoud);
    if (firstLoud == heard.samples.end()) return silences;
    const auto lastLoud = std::find_if(heard.samples.rbegin(), heard.samples.rend(), IsLoud);
    // Spans both end frames: first loud 100 and last loud 339 make 240 frames, 5 ms at 48000 Hz.
    silences.soundMs =
        static_cast<double>(heard.samples.rend() - lastLoud - (firstLoud - heard.samples.begin())) * 1e3 / heard.rate;
    for (const Quiet& run : QuietRuns(heard)) {
        if (heard.samples.begin() + static_cast<std::ptrdiff_t>(run.start) < firstLoud) continue;  // before the sound
        if (run.frames < heard.rate / 1000) continue;                                              // an edge
        const double ms = run.frames * 1e3 / heard.rate;
        ++silences.count;
        silences.totalMs += ms;
        silences.longestMs = std::max(silences.longestMs, ms);
    }
    return silences;
}

MonitorCapture::MonitorCapture() {
    char pattern[] = "/tmp/zem-capture.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        close(ready[1]);
        execl(ZEM_MONITOR_CAPTURE, ZEM_MONITOR_CAPTURE, path_.c_str(), static_cast<char*>(nullptr));
        // Reached when execl fails; _exit skips the exit handlers and stdio buffers inherited from
        // the parent.
        _exit(127);
    }
    // With the parent's write end closed, a recorder that dies early ends the wait with an end of
    // file instead of the full 5 s.
    close(ready[1]);
    // The recorder prints a line once its first chunk is in.
    pollfd waiting{ready[0], POLLIN, 0};
    char line[16] = {};
    recording_ = pid_ > 0 && poll(&waiting, 1, 5000) == 1 && read(ready[0], line, sizeof line - 1) > 0 &&
                 std::strncmp(line, "recording", 9) == 0;
    close(ready[0]);
}

MonitorCapture::~MonitorCapture() {
    Stop();
    if (!path_.empty()) unlink(path_.c_str());
}

Heard MonitorCapture::Stop() {
    Heard heard;
    if (pid_ <= 0) return heard;
    kill(pid_, SIGINT);
    int status = 0;
    // Waiting for the exit ensures the recorder has finished writing before the file is read.
    // Clearing pid_ makes a second Stop, such as the destructor's, return an empty result.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    std::ifstream in(path_, std::ios::binary);
    for (ChunkHeader header{}; in.read(reinterpret_cast<char*>(&header), sizeof header);) {
        heard.rate = header.rate;
        heard.chunkStart.push_back(heard.samples.size());
        heard.chunkHeardNs.push_back(header.heardNs);
        heard.samples.resize(heard.samples.size() + header.frames);
        in.read(reinterpret_cast<char*>(&heard.samples[heard.samples.size() - header.frames]),
                static_cast<std::streamsize>(header.frames * sizeof(std::int16_t)));
    }
    return heard;
}

}  // namespace zem_bench
