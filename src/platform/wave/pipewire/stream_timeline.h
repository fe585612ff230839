// What a PipeWire stream has played of the frames handed to it, from its
// time reports (pw_stream_get_time_n). Only the path's thread uses it.
//
// Every buffer the path queues holds a graph cycle's worth of frames: the
// stream's own, then silence when there were too few (a buffer shorter than
// the cycle would leave the rest of the cycle silent, and a last short one
// is not played at all). The graph takes one buffer a cycle; its first
// frame plays the stream's delay after the cycle began, the next ones at
// the stream's rate. A report tells how much of what was queued the graph
// has not yet taken; the cycle at which the newest buffer taken was first
// reported is when its first frame is counted from, so that a report read
// late, or one from a later cycle that took nothing, only makes frames
// count as played later, never sooner.
#pragma once

#include <pipewire/stream.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zem_platform {

class StreamTimeline {
public:
    explicit StreamTimeline(unsigned rate) : rate_(rate) {}

    // A buffer queued: size frames, the first audio of them the stream's
    // own and the rest silence.
    void Queued(std::uint64_t size, std::uint64_t audio);
    // Frames of the stream's own played by nowNs (CLOCK_MONOTONIC), by the
    // report; the last count again when the report gives no news (none yet,
    // or one from before a flush that counted anew).
    std::uint64_t Played(const pw_time& time, std::int64_t nowNs);
    // Everything queued counts as played: the stream was drained, or given
    // up on.
    std::uint64_t AllPlayed();

    // Frames of the stream's own queued so far.
    std::uint64_t AudioQueued() const { return audioQueued_; }
    // Frames of the stream's own the graph has taken so far, by the last
    // report read.
    std::uint64_t AudioTaken() const { return AudioAt(taken_); }
    // Frames of the stream's own played, by the last report read.
    std::uint64_t AudioPlayed() const { return played_; }

private:
    struct Buffer {
        std::uint64_t end;         // on the timeline of everything queued
        std::uint64_t size;        // frames
        std::uint64_t audioStart;  // the stream's own frames before it
        std::uint64_t audio;       // of the stream's own in it
    };
    // Buffers queued and not yet played through, oldest first; more than
    // PipeWire ever has in flight.
    static constexpr std::size_t kMostBuffers = 256;

    // The stream's own frames among the first position frames queued.
    std::uint64_t AudioAt(std::uint64_t position) const;
    const Buffer& At(std::size_t i) const { return buffers_[(first_ + i) % kMostBuffers]; }
    void DropPlayedThrough(std::uint64_t position);

    const unsigned rate_;
    std::array<Buffer, kMostBuffers> buffers_{};
    std::size_t first_ = 0, count_ = 0;
    std::uint64_t queued_ = 0;       // frames queued, silence too
    std::uint64_t audioQueued_ = 0;  // of the stream's own
    std::uint64_t taken_ = 0;        // frames the graph had taken by the last report read
    std::int64_t takenAtNs_ = 0;     // when the cycle that took the newest of them began
    std::uint64_t position_ = 0;     // frames played, silence too
    std::uint64_t played_ = 0;       // of the stream's own
};

}  // namespace zem_platform
