// Hands one stream of bytes to an open PCM and tells how much of it the
// device has played. Only the feeder uses it: it takes no lock, never
// waits, and reads no clock (the caller says what time it is).
//
// Pieces shorter than a device period are gathered in a staging buffer and
// handed to ALSA together, so that a stream of small blocks costs one write
// per look rather than one per block; longer pieces go to ALSA straight from
// the caller's memory. A frame split across two pieces is joined there too.
#pragma once

#include "alsa_pcm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem_platform {

class PcmWriter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome { AllTaken, DeviceFull, DeviceFailed };

    // Does not own the PCM.
    PcmWriter(const OpenedPcm& pcm, const PcmFormat& format);

    // Takes bytes[0, length) behind what it took before; taken says how many
    // it took, all of them unless the device is full or failed.
    Outcome Offer(const char* bytes, std::size_t length, std::size_t& taken);
    // Hands the whole frames staged so far to the device.
    Outcome Flush();
    // ALSA waits for a full buffer before it plays; a short sound, the tail
    // of a stream, or a device that calls itself full before its buffer is,
    // is started here. False when the device failed.
    bool StartIfPrepared();
    // Frames of the stream the device has played by now. False when the
    // device failed.
    bool PlayedFrames(Clock::time_point now, std::uint64_t& played);
    // Stops a device that has played everything, so an idle device costs
    // nothing.
    void StopWhenDrained();

    // Whole frames of the stream taken in so far: a piece's last frame has
    // been played once PlayedFrames reaches this count after its Offer.
    std::uint64_t FramesTaken() const { return bytesTaken_ / frameBytes_; }
    // Frames ALSA has accepted.
    std::uint64_t FramesWritten() const { return framesWritten_; }
    // Whole frames taken in and not yet handed to ALSA.
    bool HasStagedFrames() const { return stagedBytes_ >= frameBytes_; }

    Clock::duration FramesDuration(std::uint64_t frames) const;
    Clock::duration Period() const { return FramesDuration(periodFrames_); }

    // How much longer than it promised may a running device take to play
    // what it holds before it counts as drained.
    static constexpr std::chrono::milliseconds kOverdueMargin{100};

private:
    // Frames ALSA accepted, 0 when the device is full, -1 when it failed.
    long WriteFrames(const char* frames, std::size_t count);
    bool Recover(int error);
    snd_pcm_sframes_t DelayUnlessOverdue(snd_pcm_sframes_t delay, Clock::time_point now);

    snd_pcm_t* const pcm_;
    const unsigned rate_;
    const std::size_t frameBytes_;
    const snd_pcm_uframes_t periodFrames_;
    std::vector<char> staging_;   // bytes taken in and not yet accepted by ALSA
    std::size_t stagedBytes_ = 0;
    std::size_t stageBelow_;      // pieces shorter than this are staged
    std::uint64_t bytesTaken_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint64_t playedBeforeRecovery_ = 0;  // an underrun or a suspend ended these
    // When the device said everything written until then (promisedFor)
    // would have played.
    Clock::time_point promisedBy_{};
    std::uint64_t promisedFor_ = ~std::uint64_t{0};
};

}  // namespace zem_platform
