/*
 * Turns the stream's time reports into a count of its own frames played. Queued lays the buffers
 * end to end on a timeline that counts silence too, Played estimates a position on that timeline,
 * and AudioAt maps a position back to the stream's own frames. The ring holds buffers until the
 * position passes them, and taken_, position_ and played_ never go down, whatever a report says.
 */
#include "wave/pipewire/stream_timeline.h"

#include <algorithm>

namespace zem_platform {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// Past this, every frame taken has played long since (and the count of
// frames since then cannot overflow).
constexpr std::int64_t kLongestElapsedNs = 3600 * kNanosecondsPerSecond;

}  // namespace

void StreamTimeline::Queued(std::uint64_t size, std::uint64_t audio) {
    // A full ring counts its oldest buffer as played, so that no slot still in use is overwritten.
    if (count_ == kMostBuffers) {
        position_ = std::max(position_, At(0).end);
        taken_ = std::max(taken_, position_);
        DropPlayedThrough(position_);
    }
    queued_ += size;
    buffers_[(first_ + count_++) % kMostBuffers] = Buffer{queued_, size, audioQueued_, audio};
    audioQueued_ += audio;
}

std::uint64_t StreamTimeline::Played(const pw_time& time, std::int64_t nowNs) {
    // time.queued: frames queued that the graph had not taken at the report.
    if (time.rate.denom == 0 || time.rate.num == 0 || time.queued > queued_ - taken_) return played_;
    const std::uint64_t taken = queued_ - time.queued;
    if (taken > taken_) {
        taken_ = taken;
        takenAtNs_ = time.now;
    }
    // The newest buffer taken began to play the delay after its cycle began.
    std::uint64_t newestStart = taken_;
    for (std::size_t i = count_; i-- > 0;) {
        if (At(i).end <= taken_) {
            newestStart = At(i).end - At(i).size;
            break;
        }
    }
    const std::int64_t elapsed = std::clamp<std::int64_t>(nowNs - takenAtNs_, 0, kLongestElapsedNs);
    const auto sinceStart = static_cast<std::uint64_t>(elapsed) * rate_ / kNanosecondsPerSecond;
    const std::uint64_t delay =
        time.delay > 0 ? static_cast<std::uint64_t>(time.delay) * time.rate.num * rate_ / time.rate.denom : 0;
    const std::uint64_t behind = delay + time.buffered;
    // With 480-frame buffers at 48000 Hz and 1440 frames taken, newestStart is 960; 5 ms later
    // sinceStart is 240, and 480 frames behind gives 720.
    const std::uint64_t position = newestStart + sinceStart > behind ? newestStart + sinceStart - behind : 0;
    // Capped at what was taken, since the clock runs on when the graph takes nothing more.
    position_ = std::max(position_, std::min(position, taken_));
    played_ = std::max(played_, AudioAt(position_));
    DropPlayedThrough(position_);
    return played_;
}

std::uint64_t StreamTimeline::AllPlayed() {
    taken_ = position_ = queued_;
    played_ = audioQueued_;
    count_ = 0;
    return played_;
}

std::uint64_t StreamTimeline::AudioAt(std::uint64_t position) const {
    // Buffers already dropped are covered by played_; a position within a buffer's silence counts
    // just its audio.
    std::uint64_t audio = played_;
    for (std::size_t i = 0; i < count_; ++i) {
        const Buffer& buffer = At(i);
        const std::uint64_t start = buffer.end - buffer.size;
        if (position <= start) break;
        audio = buffer.audioStart + std::min(position - start, buffer.audio);
    }
    return audio;
}

void StreamTimeline::DropPlayedThrough(std::uint64_t position) {
    while (count_ > 0 && At(0).end <= position) {
        played_ = std::max(played_, At(0).audioStart + At(0).audio);
        first_ = (first_ + 1) % kMostBuffers;
        --count_;
    }
}

}  // namespace zem_platform
