// Hands one stream of bytes to an open PCM and tells how much of it the
// device has played. Only the feeder uses it: it takes no lock, never
// waits, and reads no clock (the caller says what time it is).
//
// An underrun or a suspend costs silence, never audio: the device is
// recovered and the same frames are written again, however often it
// happens. A delay query that fails otherwise (pulse answers -EIO until its
// first timing update after a prepare) is no news. The device has failed
// only when it is gone (-ENODEV, -EBADFD, disconnected), when a recovery
// itself fails (pulse's, once its server was killed), or when recoveries
// have gone on for kLongestRecovery with no frame written in between
// (pipewire's plugin recovers a stream whose server was killed, which then
// underruns at every write). A stalled server, whose device stays full, is
// never counted against that bound.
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
#include <optional>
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
    Outcome Offer(const char* bytes, std::size_t length, Clock::time_point now, std::size_t& taken);
    // Hands the whole frames staged so far to the device.
    Outcome Flush(Clock::time_point now);
    // ALSA waits for a full buffer before it plays; a short sound, the tail
    // of a stream, a device that calls itself full before its buffer is, or
    // one just recovered, is started here once frames were written to it.
    // False when the device failed.
    bool StartIfPrepared(Clock::time_point now);
    // Frames of the stream the device has played by now; the last count
    // again while the device gives no news. False when the device failed.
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
    // How long recoveries may follow one another with no frame written
    // between them before the device counts as failed.
    static constexpr std::chrono::milliseconds kLongestRecovery{1000};
    // Recoveries one write makes back to back; after them the frames wait
    // for the next look, so a device that underruns at every write is not
    // spun on.
    static constexpr int kRecoveriesPerWrite = 4;

private:
    struct Written {
        Outcome outcome;
        std::size_t frames;  // accepted by ALSA; 0 unless AllTaken
    };
    Written WriteFrames(const char* frames, std::size_t count, Clock::time_point now);
    // Recovers from an underrun or a suspend; false when the device failed.
    bool Recover(int error, Clock::time_point now);
    snd_pcm_sframes_t DelayUnlessOverdue(snd_pcm_sframes_t delay, Clock::time_point now);

    snd_pcm_t* const pcm_;
    const unsigned rate_;
    const std::size_t frameBytes_;
    const snd_pcm_uframes_t periodFrames_;
    std::vector<char> staging_;  // bytes taken in and not yet accepted by ALSA
    std::size_t stagedBytes_ = 0;
    std::size_t stageBelow_;  // pieces shorter than this are staged
    std::uint64_t bytesTaken_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint64_t playedBeforeRecovery_ = 0;  // an underrun, a suspend or a stop ended these
    std::uint64_t lastPlayed_ = 0;            // the count given while the device gives no news
    // Since when recoveries have followed one another with no frame written
    // in between; empty while the device takes frames.
    std::optional<Clock::time_point> recoveringSince_;
    // When the device said everything written until then (promisedFor)
    // would have played.
    Clock::time_point promisedBy_{};
    std::uint64_t promisedFor_ = ~std::uint64_t{0};
};

}  // namespace zem_platform
