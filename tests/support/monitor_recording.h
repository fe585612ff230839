// What a sound server's null sink plays, as its monitor records it: the
// server wrappers (with_pulse_null_sink.sh, with_pipewire_null_sink.sh) give
// the recording command (ZEM_RECORD_MONITOR, raw 44100 Hz stereo S16_LE)
// and the command that lists recording streams (ZEM_LIST_RECORD_STREAMS).
// A test plays a square wave and finds it in the recording: from its first
// to its last loud frame, and the longest quiet stretch in between. A
// recorder that can tell (the PipeWire wrapper's) says, in the file that
// ZEM_MONITOR_MISSED names, which graph cycles it ran too late to record:
// a recording with such a hole is no evidence of what the sink played.
#pragma once

#include "server_commands.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zem_test {

constexpr unsigned kMonitorRate = 44100;
constexpr std::size_t kMonitorFrameBytes = 4;
constexpr std::int16_t kSquareLevel = 20000;

// Stereo S16_LE frames: silence, then a square wave at kSquareLevel whose
// half period is 50 frames.
inline std::string SilenceThenSquare(std::size_t silenceFrames, std::size_t squareFrames) {
    std::string bytes((silenceFrames + squareFrames) * kMonitorFrameBytes, '\0');
    for (std::size_t f = 0; f < squareFrames; ++f) {
        const std::int16_t sample = (f / 50) % 2 ? kSquareLevel : -kSquareLevel;
        for (int channel = 0; channel < 2; ++channel)
            std::memcpy(&bytes[(silenceFrames + f) * kMonitorFrameBytes + channel * 2], &sample, 2);
    }
    return bytes;
}

// Where a square wave stands in a recording. A server that resamples on the
// way leaves a frame or two of each edge below half the level, so only a
// longer quiet stretch is a gap.
struct HeardSquare {
    std::size_t frames = 0;      // from the first loud frame to the last, both in
    std::size_t longestGap = 0;  // the longest run of quiet frames in between
};
constexpr std::size_t kEdgeFrames = 4;  // quiet frames an edge may leave, at most

inline HeardSquare FindSquare(const std::string& recording) {
    HeardSquare heard;
    std::size_t first = 0, last = 0, quiet = 0;
    bool found = false;
    for (std::size_t frame = 0; (frame + 1) * kMonitorFrameBytes <= recording.size(); ++frame) {
        std::int16_t left;
        std::memcpy(&left, &recording[frame * kMonitorFrameBytes], 2);
        if (left > -kSquareLevel / 2 && left < kSquareLevel / 2) {
            ++quiet;
            continue;
        }
        if (found) heard.longestGap = std::max(heard.longestGap, quiet);
        if (!found) first = frame;
        found = true;
        last = frame;
        quiet = 0;
    }
    if (found) heard.frames = last - first + 1;
    return heard;
}

// Records the sink's monitor from construction until Stop, in a process of
// its own, stopped by its pid: by the command that the variable
// ZEM_RECORD_MONITOR names (44100 Hz), or another (ZEM_RECORD_MONITOR_EXACT,
// at the server's own rate).
class MonitorRecording {
public:
    explicit MonitorRecording(const char* commandVariable = "ZEM_RECORD_MONITOR") {
        char pattern[] = "/tmp/zem-monitor.XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        missedPath_ = path_ + ".missed";
        readyPath_ = path_ + ".ready";
        const char* record = std::getenv(commandVariable);
        const char* list = std::getenv("ZEM_LIST_RECORD_STREAMS");
        if (fd < 0 || record == nullptr || list == nullptr) return;
        // The recorder's environment, made before the fork: the library's
        // threads may be reading the environment meanwhile.
        std::vector<std::string> variables{"ZEM_MONITOR_MISSED=" + missedPath_, "ZEM_MONITOR_READY=" + readyPath_};
        for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(&variable[0]);
        environment.push_back(nullptr);
        const char* shell[] = {"sh", "-c", record, nullptr};
        const int before = CountLines(list);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd, STDOUT_FILENO);
            execve("/bin/sh", const_cast<char* const*>(shell), environment.data());
            _exit(127);
        }
        close(fd);
        // Recording once the server lists its stream, or a recorder that is
        // none of its clients (a pipe's reader) says it reads.
        const auto ready = [&] { return access(readyPath_.c_str(), F_OK) == 0 || CountLines(list) > before; };
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready() && std::chrono::steady_clock::now() < giveUpAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        recording_ = ready();
    }
    ~MonitorRecording() {
        Stop();
        unlink(path_.c_str());
        unlink(missedPath_.c_str());
        unlink(readyPath_.c_str());
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // False when the server never listed the recording stream.
    bool Recording() const { return recording_; }

    // True when the recorder said it missed some of what the sink played.
    bool Missed() const {
        std::ifstream in(missedPath_);
        return in.peek() != std::ifstream::traits_type::eof();
    }

    std::string Recorded() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Waits until the square wave in the recording spans that many frames,
    // but for an edge; false after timeout.
    bool WaitForSquare(std::size_t frames, std::chrono::seconds timeout) const {
        const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
        while (FindSquare(Recorded()).frames + kEdgeFrames < frames) {
            if (std::chrono::steady_clock::now() > giveUpAt) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string path_, missedPath_, readyPath_;
    pid_t pid_ = -1;
    bool recording_ = false;
};

// Recordings a square wave is played under, at most, for one the recorder
// missed nothing of.
constexpr int kRecordingTries = 3;

// Records what play() has the sink play, a square wave of squareFrames
// frames after some silence, and finds the wave in the recording. When the
// recorder missed a cycle, the wave is played again under a new recording.
template <typename Play>
HeardSquare RecordSquare(std::size_t squareFrames, Play play) {
    for (int tries = 1;; ++tries) {
        MonitorRecording recording;
        if (!recording.Recording()) {
            ADD_FAILURE() << "the server never listed the recording";
            return {};
        }
        play();
        recording.WaitForSquare(squareFrames, std::chrono::seconds(5));
        recording.Stop();
        if (!recording.Missed()) return FindSquare(recording.Recorded());
        if (tries == kRecordingTries) {
            ADD_FAILURE() << "the recorder missed cycles of all " << kRecordingTries << " recordings";
            return FindSquare(recording.Recorded());
        }
    }
}

}  // namespace zem_test
