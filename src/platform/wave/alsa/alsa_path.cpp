#include "wave/alsa/alsa_path.h"

#include "wave/alsa/alsa_calls.h"

#include <pthread.h>

#include <algorithm>
#include <new>

namespace zem_platform {

namespace {

// How long a drained device waits for more blocks before it plays out.
constexpr std::chrono::milliseconds kLingerWhenDrained{1};

// How late after its last frame the newest block written may be reported,
// in tenths of a device period; the rest of the period is left for the
// wake-ups on the way. Older blocks are reported at the looks that give the
// device more, about every other period.
constexpr int kReportWithinTenths = 9;

}  // namespace

MMRESULT OpenAlsa(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    OpenedPcm pcm;
    const MMRESULT opened = OpenPcm(format, pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    try {
        path = std::make_unique<AlsaPath>(pcm, format);
    } catch (const std::bad_alloc&) {
        ClosePcm(pcm.pcm);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

AlsaPath::AlsaPath(const OpenedPcm& pcm, const PcmFormat& format) : pcm_(pcm), writer_(pcm, format) {}

AlsaPath::~AlsaPath() {
    if (started_) return;
    QuietAlsa quiet;
    alsa().drop(pcm_.pcm);
    alsa().close(pcm_.pcm);
}

void AlsaPath::Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) {
    feeder_ = std::thread([this, &queue, &stream, keepAlive = std::move(keepAlive)] { Feed(queue, stream); });
    started_ = true;
}

void AlsaPath::Release(bool ended) {
    if (!feeder_.joinable()) return;
    if (ended) {
        feeder_.join();
    } else {
        feeder_.detach();
    }
}

void AlsaPath::Feed(BlockQueue& queue, BlockStream& stream) {
    pthread_setname_np(pthread_self(), "zem-feeder");
    QuietAlsa quiet;
    BlockChain arrived;  // blocks written since the last look
    Clock::time_point lookAt{};
    bool timed = false;  // sleeps until lookAt; otherwise until a write
    bool wakeOnPush = true;
    bool exiting = false;
    progress_ = FeederProgress{Clock::now(), false, true};
    while (queue.WaitAndTake(arrived, timed ? &lookAt : nullptr, wakeOnPush, progress_, exiting)) {
        const Clock::time_point now = Clock::now();
        if (!arrived.empty()) {
            lingered_ = false;
            if (progress_.settled) progress_.lastProgress = now;
            progress_.settled = false;
        }
        stream.Append(arrived);
        bool deviceFull = false;
        std::uint64_t played = 0;
        // A device that drains in the background takes no frames until it
        // has played out.
        if (!failed_ && !writer_.Draining()) {
            const std::uint64_t writtenBefore = writer_.FramesWritten();
            const Handing handing = HandOver(stream, now);
            deviceFull = handing == Handing::DeviceFull;
            failed_ =
                handing == Handing::DeviceFailed || !writer_.StartIfPrepared(now) || !writer_.PlayedFrames(now, played);
            if (writer_.FramesWritten() != writtenBefore) progress_.lastProgress = now;
            progress_.provenPlaying = writer_.ProvenPlaying();
        }
        if (failed_) {
            stream.FinishAll();
        } else {
            stream.FinishPlayed(played, now);
        }
        Schedule(queue, stream, now, played, deviceFull, exiting, timed, lookAt, wakeOnPush);
        // Played out at exit: the PCM is given back before the process ends.
        if (exiting && progress_.settled) break;
    }
    // A close finds nothing in flight; what the device still holds plays out.
    while (!failed_ && writer_.HoldsFrames() && PlayOut(queue, stream, Clock::now()) == PcmWriter::PlayOut::Draining)
        std::this_thread::sleep_for(kDrainingLook);
    alsa().drop(pcm_.pcm);
    alsa().close(pcm_.pcm);
    queue.FeederEnded();
}

AlsaPath::Handing AlsaPath::HandOver(BlockStream& stream, Clock::time_point now) {
    for (BlockStream::Bytes bytes = stream.Unhanded(); !stream.HandedOver(); bytes = stream.Unhanded()) {
        std::size_t accepted = 0;
        const PcmWriter::Outcome outcome = writer_.Offer(bytes.data, bytes.length, now, accepted);
        stream.Handed(accepted);
        if (outcome == PcmWriter::Outcome::DeviceFailed) return Handing::DeviceFailed;
        if (outcome == PcmWriter::Outcome::DeviceFull) return Handing::DeviceFull;
    }
    switch (writer_.Flush(now)) {
        case PcmWriter::Outcome::AllTaken: return Handing::AllHanded;
        case PcmWriter::Outcome::DeviceFull: return Handing::DeviceFull;
        case PcmWriter::Outcome::DeviceFailed: break;
    }
    return Handing::DeviceFailed;
}

void AlsaPath::Schedule(BlockQueue& queue, BlockStream& stream, Clock::time_point now, std::uint64_t played,
                        bool deviceFull, bool exiting, bool& timed, Clock::time_point& lookAt, bool& wakeOnPush) {
    const bool handedOver = stream.HandedOver() && !writer_.HasStagedFrames();
    // At exit what has been handed over plays out at once; otherwise once
    // nothing is in flight and no block has come during the linger.
    const bool playOut = !failed_ && (writer_.Draining() || (handedOver && (exiting || (stream.Empty() && lingered_))));
    if (!playOut && !stream.Empty()) {
        lookAt = NextLook(stream, now, played, deviceFull, wakeOnPush);
        timed = true;
        return;
    }
    if (!playOut && !failed_) {
        // A host that writes block after block faster than they play finds
        // the device drained time and again: its writes gather for a moment
        // instead of waking the feeder each time.
        lookAt = now + kLingerWhenDrained;
        timed = true;
        wakeOnPush = false;
        lingered_ = true;
        return;
    }
    if (playOut && PlayOut(queue, stream, now) == PcmWriter::PlayOut::Draining) {
        lookAt = now + kDrainingLook;
        timed = true;
        wakeOnPush = false;
        return;
    }
    progress_.settled = stream.Empty();
    timed = false;
    wakeOnPush = true;
}

PcmWriter::PlayOut AlsaPath::PlayOut(BlockQueue& queue, BlockStream& stream, Clock::time_point now) {
    // A plugin's drain may wait for the server; that counts as progress.
    progress_.lastProgress = now;
    queue.Report(progress_);
    const PcmWriter::PlayOut result = writer_.PlayOutAndStop(now);
    if (result == PcmWriter::PlayOut::Draining) return result;
    if (result == PcmWriter::PlayOut::Failed) {
        failed_ = true;
        stream.FinishAll();
    } else {
        // Every block handed over has played; those that came meanwhile wait.
        stream.FinishPlayed(writer_.FramesWritten(), Clock::now());
    }
    return result;
}

AlsaPath::Clock::time_point AlsaPath::NextLook(const BlockStream& stream, Clock::time_point now, std::uint64_t played,
                                               bool deviceFull, bool& wakeOnPush) const {
    const Clock::duration period = writer_.Period();
    const std::uint64_t pending = writer_.FramesWritten() > played ? writer_.FramesWritten() - played : 0;
    const Clock::time_point dryAt = now + writer_.FramesDuration(pending);
    Clock::time_point look = now + kLongestLook;
    // The device is given more once it holds only two periods, and no
    // sooner than a period from now, whether blocks wait for room or a host
    // that keeps pushing will have written more by then.
    const bool waitsForRoom = deviceFull || !stream.HandedOver() || writer_.HasStagedFrames();
    if (waitsForRoom || pending > 0) look = std::min(look, std::max(now + period, dryAt - 2 * period));
    // Reports ride along with those looks; the newest block written is
    // reported within most of a period after it played, so the end of a
    // stream is never held up.
    const std::uint64_t newestEnd = stream.NewestEnd();
    if (newestEnd > played) {
        const Clock::time_point newestPlayed = now + writer_.FramesDuration(newestEnd - played);
        look = std::min(look, newestPlayed + period * kReportWithinTenths / 10);
    }
    // A device that would run dry before the look after next needs a write
    // at once.
    wakeOnPush = !waitsForRoom && dryAt < look + period;
    return look;
}

}  // namespace zem_platform
