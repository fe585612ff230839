/*
 * Turns a buffer size in milliseconds into the byte counts PulseAudio takes, and switches between
 * the near and far size from the lead and time given to Follow.
 */
#include "wave/pulse/pulse_buffer.h"

#include <cstdint>

namespace zem_platform {

namespace {

std::uint32_t Bytes(std::chrono::milliseconds duration, const PcmFormat& format) {
    // Whole frames first, then bytes: 10 ms at 11025 Hz is 110 frames, 440 bytes at 4 a frame.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(format.rate) * duration.count() / 1000) *
           format.frameBytes;
}

}  // namespace

pa_buffer_attr PlaybackBufferAttr(const PulseBufferSize& size, const PcmFormat& format) {
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = Bytes(size.target, format);
    buffer.minreq = Bytes(size.leastRequest, format);
    buffer.prebuf = format.frameBytes;
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    return buffer;
}

const PulseBufferSize& PulseBufferChoice::Follow(Clock::duration lead, Clock::time_point now) {
    if (lead < kNearBelow) {
        far_ = false;
    }
    // From 60 up to 80 ms the choice stands, but the wait for the far buffer starts over.
    if (lead < kFarFrom) {
        aheadSince_.reset();
    } else if (!aheadSince_) {
        aheadSince_ = now;
    } else if (now - *aheadSince_ >= kFarAfter) {
        far_ = true;
    }
    return far_ ? kFarBuffer : kNearBuffer;
}

void PulseBufferChoice::Reset() {
    far_ = false;
    aheadSince_.reset();
}

}  // namespace zem_platform
