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
// A stream is ended by letting the device play out what it holds
// (snd_pcm_drain), never by dropping it: the device's own end is the only
// one a server that starts a stream late (an idle PulseAudio sink) or holds
// back its last partial quantum (PipeWire) gets right.
//
// Pieces shorter than a device period are gathered in a staging buffer and
// handed to ALSA together, so that a stream of small blocks costs one write
// per look rather than one per block; longer pieces go to ALSA straight from
// the caller's memory. A frame split across two pieces is joined there too.
#pragma once

#include "wave/alsa/alsa_pcm.h"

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
    enum class PlayOut { Done, Draining, Failed };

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
    // Lets the device play out every frame written and stops it, so that
    // nothing written is lost and an idle device costs nothing: Done once
    // it has (everything written has then played, and the device is
    // prepared for more), Draining while it still plays (a device that
    // drains in the background; ask again later), Failed when the device
    // has failed. A plugin's drain may block until the server has played
    // everything. A device drains for kLongestDrain past what it held at
    // most; then it is stopped.
    PlayOut PlayOutAndStop(Clock::time_point now);
    // The device drains in the background: ask PlayOutAndStop again, and
    // offer nothing until it is Done.
    bool Draining() const { return drainingUntil_.has_value(); }
    // Frames have been written since the device last started afresh, so
    // there is something to play out.
    bool HoldsFrames() const { return framesWritten_ != playedBeforeRecovery_; }
    // The device has taken more frames since it last started afresh than
    // any buffer on its way holds, so it has played some. Until then a
    // server may still be holding the stream back: an idle PulseAudio sink
    // takes two buffers and then nothing for up to two seconds, while its
    // plugin's delay says they have played.
    bool ProvenPlaying() const {
        return framesWritten_ - playedBeforeRecovery_ > kBuffersBeforePlaying * bufferFrames_;
    }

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
    // Device buffers of frames a stream takes before it is known to play.
    static constexpr std::uint64_t kBuffersBeforePlaying = 3;
    // How much longer than the frames it holds a device may drain.
    static constexpr std::chrono::milliseconds kLongestDrain{1000};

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
    const std::uint64_t bufferFrames_;
    std::vector<char> staging_;  // bytes taken in and not yet accepted by ALSA
    std::size_t stagedBytes_ = 0;
    std::size_t stageBelow_;  // pieces shorter than this are staged
    std::uint64_t bytesTaken_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint64_t playedBeforeRecovery_ = 0;  // an underrun, a suspend or a play-out ended these
    std::uint64_t lastPlayed_ = 0;            // the count given while the device gives no news
    // While the device drains in the background: when it is stopped anyway.
    std::optional<Clock::time_point> drainingUntil_;
    // Since when recoveries have followed one another with no frame written
    // in between; empty while the device takes frames.
    std::optional<Clock::time_point> recoveringSince_;
    // When the device said everything written until then (promisedFor)
    // would have played.
    Clock::time_point promisedBy_{};
    std::uint64_t promisedFor_ = ~std::uint64_t{0};
};

}  // namespace zem_platform
