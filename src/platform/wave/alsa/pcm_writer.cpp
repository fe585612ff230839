#include "wave/alsa/pcm_writer.h"

#include "wave/alsa/alsa_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zem_platform {

namespace {

// Bounds the staging buffer; it holds one device buffer at most.
constexpr std::size_t kMostStagingBytes = 64 * 1024;

// The device is gone for good: no recovery brings it back.
bool IsGone(int error) { return error == -ENODEV || error == -EBADFD; }

}  // namespace

PcmWriter::PcmWriter(const OpenedPcm& pcm, const PcmFormat& format)
    : pcm_(pcm.pcm),
      rate_(format.rate),
      frameBytes_(format.frameBytes),
      periodFrames_(std::max<snd_pcm_uframes_t>(pcm.periodFrames, 1)),
      bufferFrames_(std::max<snd_pcm_uframes_t>(pcm.bufferFrames, periodFrames_)) {
    const std::size_t bufferBytes = static_cast<std::size_t>(pcm.bufferFrames) * frameBytes_;
    const std::size_t frames = std::max<std::size_t>(std::min(bufferBytes, kMostStagingBytes) / frameBytes_, 1);
    staging_.resize(frames * frameBytes_);
    stageBelow_ = std::min(static_cast<std::size_t>(periodFrames_) * frameBytes_, staging_.size());
}

PcmWriter::Outcome PcmWriter::Offer(const char* bytes, std::size_t length, Clock::time_point now, std::size_t& taken) {
    taken = 0;
    while (taken < length) {
        const char* piece = bytes + taken;
        const std::size_t left = length - taken;
        const bool longPiece = left >= stageBelow_;
        if (longPiece && stagedBytes_ % frameBytes_ == 0) {
            // What was staged goes first, then whole frames straight from
            // the piece.
            if (stagedBytes_ > 0) {
                const Outcome flushed = Flush(now);
                if (flushed != Outcome::AllTaken) return flushed;
            }
            const Written written = WriteFrames(piece, left / frameBytes_, now);
            if (written.outcome != Outcome::AllTaken) return written.outcome;
            taken += written.frames * frameBytes_;
            bytesTaken_ += written.frames * frameBytes_;
            continue;
        }
        // A short piece, or the bytes that complete a staged part frame.
        const std::size_t wanted = longPiece ? frameBytes_ - stagedBytes_ % frameBytes_ : left;
        const std::size_t take = std::min(wanted, staging_.size() - stagedBytes_);
        if (take == 0) {
            const Outcome flushed = Flush(now);
            if (flushed != Outcome::AllTaken) return flushed;
            continue;
        }
        std::memcpy(staging_.data() + stagedBytes_, piece, take);
        stagedBytes_ += take;
        taken += take;
        bytesTaken_ += take;
    }
    return Outcome::AllTaken;
}

PcmWriter::Outcome PcmWriter::Flush(Clock::time_point now) {
    const std::size_t frames = stagedBytes_ / frameBytes_;
    std::size_t done = 0;
    Outcome outcome = Outcome::AllTaken;
    while (done < frames && outcome == Outcome::AllTaken) {
        const Written written = WriteFrames(staging_.data() + done * frameBytes_, frames - done, now);
        outcome = written.outcome;
        done += written.frames;
    }
    if (done > 0) {
        stagedBytes_ -= done * frameBytes_;
        std::memmove(staging_.data(), staging_.data() + done * frameBytes_, stagedBytes_);
    }
    return outcome;
}

// Some of the frames, or DeviceFull with none when the device has no room
// (or has underrun at every try of this write).
PcmWriter::Written PcmWriter::WriteFrames(const char* frames, std::size_t count, Clock::time_point now) {
    for (int recoveries = 0;;) {
        const snd_pcm_sframes_t n = alsa().writei(pcm_, frames, count);
        if (n > 0) {
            framesWritten_ += static_cast<std::uint64_t>(n);
            recoveringSince_.reset();
            return {Outcome::AllTaken, static_cast<std::size_t>(n)};
        }
        if (n == 0 || n == -EAGAIN) return {Outcome::DeviceFull, 0};
        if (n == -EINTR) continue;
        if (!Recover(static_cast<int>(n), now)) return {Outcome::DeviceFailed, 0};
        if (++recoveries == kRecoveriesPerWrite) return {Outcome::DeviceFull, 0};
    }
}

// An underrun or a suspend ends what the device had buffered; everything
// written until then counts as played.
bool PcmWriter::Recover(int error, Clock::time_point now) {
    if (error != -EPIPE && error != -ESTRPIPE) return false;
    if (!recoveringSince_) {
        recoveringSince_ = now;
    } else if (now - *recoveringSince_ > kLongestRecovery) {
        return false;
    }
    if (alsa().recover(pcm_, error, 1) < 0) return false;
    playedBeforeRecovery_ = framesWritten_;
    return true;
}

bool PcmWriter::StartIfPrepared(Clock::time_point now) {
    if (framesWritten_ == playedBeforeRecovery_ || alsa().state(pcm_) != SND_PCM_STATE_PREPARED) return true;
    const int started = alsa().start(pcm_);
    return started == 0 || Recover(started, now);
}

bool PcmWriter::PlayedFrames(Clock::time_point now, std::uint64_t& played) {
    // Some plugins (pulse) still report a delay once they have run dry,
    // so the state decides before the delay is asked for.
    const snd_pcm_state_t state = alsa().state(pcm_);
    if (state == SND_PCM_STATE_DISCONNECTED) return false;
    snd_pcm_sframes_t delay = 0;
    const int result = state == SND_PCM_STATE_XRUN        ? -EPIPE
                       : state == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE
                                                          : alsa().delay(pcm_, &delay);
    if (result == -EPIPE || result == -ESTRPIPE) {
        if (!Recover(result, now)) return false;
        played = lastPlayed_ = std::max(lastPlayed_, playedBeforeRecovery_);
        return true;
    }
    if (IsGone(result)) return false;
    if (result < 0) {  // no news: the device is catching up
        played = lastPlayed_;
        return true;
    }
    if (state == SND_PCM_STATE_RUNNING) delay = DelayUnlessOverdue(delay, now);
    const std::uint64_t pending = delay > 0 ? static_cast<std::uint64_t>(delay) : 0;
    played = pending >= framesWritten_ ? 0 : framesWritten_ - pending;
    played = lastPlayed_ = std::max({played, playedBeforeRecovery_, lastPlayed_});
    return true;
}

// A running device's delay promises when everything written so far will
// have played. Some plugins never let it reach zero once they have run dry
// and go on running: pulse keeps its last delay, pipewire its graph's
// latency. Once the first promise made since the last write is overdue by
// the margin, everything written counts as played.
snd_pcm_sframes_t PcmWriter::DelayUnlessOverdue(snd_pcm_sframes_t delay, Clock::time_point now) {
    if (promisedFor_ != framesWritten_) {
        promisedFor_ = framesWritten_;
        promisedBy_ = now + FramesDuration(delay > 0 ? static_cast<std::uint64_t>(delay) : 0);
        return delay;
    }
    return now > promisedBy_ + kOverdueMargin ? 0 : delay;
}

PcmWriter::PlayOut PcmWriter::PlayOutAndStop(Clock::time_point now) {
    const snd_pcm_state_t state = alsa().state(pcm_);
    if (state == SND_PCM_STATE_DISCONNECTED) return PlayOut::Failed;
    if (drainingUntil_) {
        if (state == SND_PCM_STATE_DRAINING && now < *drainingUntil_) return PlayOut::Draining;
        if (state == SND_PCM_STATE_DRAINING) alsa().drop(pcm_);
    } else if (HoldsFrames() && (state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING)) {
        // Starts a prepared device itself; an underrun on the way means
        // everything written has played.
        const int drained = alsa().drain(pcm_);
        if (IsGone(drained)) return PlayOut::Failed;
        if (drained == -EAGAIN && alsa().state(pcm_) == SND_PCM_STATE_DRAINING) {
            const std::uint64_t held = framesWritten_ - std::min(lastPlayed_, framesWritten_);
            drainingUntil_ = now + FramesDuration(held) + kLongestDrain;
            return PlayOut::Draining;
        }
    }
    drainingUntil_.reset();
    // Drained, run dry or stopped: prepared again for the next frames.
    const snd_pcm_state_t after = alsa().state(pcm_);
    if (after != SND_PCM_STATE_PREPARED) {
        if (after == SND_PCM_STATE_RUNNING) alsa().drop(pcm_);
        if (IsGone(alsa().prepare(pcm_))) return PlayOut::Failed;
    }
    lastPlayed_ = std::max(lastPlayed_, framesWritten_);
    recoveringSince_.reset();
    playedBeforeRecovery_ = framesWritten_;
    return PlayOut::Done;
}

PcmWriter::Clock::duration PcmWriter::FramesDuration(std::uint64_t frames) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frames * 1000000000ull / rate_));
}

}  // namespace zem_platform
