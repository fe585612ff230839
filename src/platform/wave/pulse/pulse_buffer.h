// The buffer a PulseAudio playback stream asks the server for, and the rule
// that picks it by how far ahead of the sink the host keeps.
//
// Near the host (the default), the server keeps a short target and asks
// for more once a block has played: a host 20 ms ahead is heard about that
// late, and a starved host's late block is taken at once. A host that keeps
// far ahead gets a longer target and is asked once per two blocks, each
// request answered in one write and bringing the timing with it: the loop
// thread wakes about half as often. The far buffer is taken only once the
// host has stayed well ahead for a while, and given up as soon as its lead
// falls below what the near buffer could still carry, so a host that comes
// close never waits on a request that is still a long way off.
#pragma once

#include "wave/core/pcm_format.h"

#include <pulse/def.h>

#include <chrono>
#include <optional>

namespace zem_platform {

struct PulseBufferSize {
    // What the server keeps ahead of its sink (tlength): a host's lead
    // below it never fills it, so it adds no latency to such a host.
    std::chrono::milliseconds target;
    // How much must have played before the server asks for more (minreq).
    std::chrono::milliseconds leastRequest;
};

// A minreq of one 10 ms block has the server ask once a block rather than
// twice a block.
inline constexpr PulseBufferSize kNearBuffer{std::chrono::milliseconds(30), std::chrono::milliseconds(10)};
// Asked for in 20 ms pieces, each request the news of the timing: fewer
// would leave the blocks' done reports further behind their last frames.
// The target holds 40 ms still when a request comes; a longer one costs
// a stream moved to another sink more of what the server held (a 120 ms
// target now and then lost about 220 ms at a move, more than pacat does).
inline constexpr PulseBufferSize kFarBuffer{std::chrono::milliseconds(60), std::chrono::milliseconds(20)};

// The playback buffer of that size for the format: the server starts the
// stream at its first frame (a short sound needs no drain to start, and
// after an underrun the stream goes on with whatever comes).
pa_buffer_attr PlaybackBufferAttr(const PulseBufferSize& size, const PcmFormat& format);

// Which buffer follows a host's lead: the far one once the lead has stayed
// at kFarFrom or more for kFarAfter, the near one again as soon as it falls
// below kNearBelow.
class PulseBufferChoice {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFarFrom{80};
    static constexpr std::chrono::milliseconds kFarAfter{500};
    static constexpr std::chrono::milliseconds kNearBelow{60};

    // The buffer for a host that is lead ahead of the sink, as of now.
    const PulseBufferSize& Follow(Clock::duration lead, Clock::time_point now);
    // Back to the near buffer: nothing plays.
    void Reset();
    bool Far() const { return far_; }

private:
    bool far_ = false;
    std::optional<Clock::time_point> aheadSince_;  // the lead has been kFarFrom or more since
};

}  // namespace zem_platform
