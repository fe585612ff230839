#include "wave_device.h"

#include "alsa_calls.h"
#include "exit_play_out.h"
#include "win_threads.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace zem_platform {

namespace {

static_assert(sizeof(DWORD_PTR) >= sizeof(std::uint64_t), "a header's reserved field holds a frame count");

// How long a drained device waits for more blocks before it stops.
constexpr std::chrono::milliseconds kLingerWhenDrained{1};

// Notifications posted to the callback thread in one go.
constexpr std::size_t kPostBatch = 64;

// How late after its last frame the newest block written may be reported,
// in tenths of a device period; the rest of the period is left for the
// wake-ups on the way. Older blocks are reported at the looks that give the
// device more, about every other period.
constexpr int kReportWithinTenths = 9;

std::uint64_t SteadyNanoseconds(std::chrono::steady_clock::time_point t) {
    using std::chrono::nanoseconds;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

WaveDevice::WaveDevice(HWAVEOUT handle, const OpenedPcm& pcm, const PcmFormat& format, DWORD callbackThread)
    : handle_(handle), pcm_(pcm), callbackThread_(callbackThread), writer_(pcm, format) {}

WaveDevice::~WaveDevice() {
    if (feederStarted_) return;
    QuietAlsa quiet;
    alsa().drop(pcm_.pcm);
    alsa().close(pcm_.pcm);
}

void WaveDevice::Start() {
    feeder_ = std::thread([self = shared_from_this()] { self->Feed(); });
    feederStarted_ = true;
    TrackForExit(shared_from_this());
}

void WaveDevice::Stop() {
    const bool ended = queue_.CloseAndWaitForFeeder(kTeardownWait);
    if (!feeder_.joinable()) return;
    if (ended) {
        feeder_.join();
    } else {
        feeder_.detach();
    }
}

void WaveDevice::Post(UINT message, LPARAM lParam) const {
    // Zero is an open with CALLBACK_NULL: nothing is posted.
    if (callbackThread_ != 0) PostThreadMessageA(callbackThread_, message, reinterpret_cast<WPARAM>(handle_), lParam);
}

void WaveDevice::Feed() {
    pthread_setname_np(pthread_self(), "zem-feeder");
    QuietAlsa quiet;
    BlockChain arrived;  // blocks written since the last look
    Clock::time_point lookAt{};
    bool timed = false;  // sleeps until lookAt; otherwise until a write
    bool wakeOnPush = true;
    bool exiting = false;
    progress_ = FeederProgress{Clock::now(), false, true};
    while (queue_.WaitAndTake(arrived, timed ? &lookAt : nullptr, wakeOnPush, progress_, exiting)) {
        const Clock::time_point now = Clock::now();
        if (!arrived.empty()) {
            lingered_ = false;
            if (progress_.settled) progress_.lastProgress = now;
            progress_.settled = false;
        }
        if (nextToHand_ == nullptr) nextToHand_ = arrived.head;
        inFlight_.Append(arrived);
        bool deviceFull = false;
        std::uint64_t played = 0;
        // A device that drains in the background takes no frames until it
        // has played out.
        if (!failed_ && !writer_.Draining()) {
            const std::uint64_t writtenBefore = writer_.FramesWritten();
            failed_ =
                !WriteBlocks(now, deviceFull) || !writer_.StartIfPrepared(now) || !writer_.PlayedFrames(now, played);
            if (writer_.FramesWritten() != writtenBefore) progress_.lastProgress = now;
            progress_.provenPlaying = writer_.ProvenPlaying();
        }
        if (failed_) {
            FinishBlocks(inFlight_.count, now, nullptr);
        } else {
            FinishPlayed(played, now);
        }
        Schedule(now, played, deviceFull, exiting, timed, lookAt, wakeOnPush);
        // Played out at exit: the PCM is given back before the process ends.
        if (exiting && progress_.settled) break;
    }
    // A close finds nothing in flight; what the device still holds plays out.
    while (!failed_ && writer_.HoldsFrames() && PlayOut(Clock::now()) == PcmWriter::PlayOut::Draining)
        std::this_thread::sleep_for(kDrainingLook);
    alsa().drop(pcm_.pcm);
    alsa().close(pcm_.pcm);
    UntrackForExit(this);
    queue_.FeederEnded();
}

void WaveDevice::Schedule(Clock::time_point now, std::uint64_t played, bool deviceFull, bool exiting, bool& timed,
                          Clock::time_point& lookAt, bool& wakeOnPush) {
    const bool handedOver = nextToHand_ == nullptr && !writer_.HasStagedFrames();
    // At exit what has been handed over plays out at once; otherwise once
    // nothing is in flight and no block has come during the linger.
    const bool playOut =
        !failed_ && (writer_.Draining() || (handedOver && (exiting || (inFlight_.empty() && lingered_))));
    if (!playOut && !inFlight_.empty()) {
        lookAt = NextLook(now, played, deviceFull, wakeOnPush);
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
    if (playOut && PlayOut(now) == PcmWriter::PlayOut::Draining) {
        lookAt = now + kDrainingLook;
        timed = true;
        wakeOnPush = false;
        return;
    }
    progress_.settled = inFlight_.empty();
    timed = false;
    wakeOnPush = true;
}

PcmWriter::PlayOut WaveDevice::PlayOut(Clock::time_point now) {
    // A plugin's drain may wait for the server; that counts as progress.
    progress_.lastProgress = now;
    queue_.Report(progress_);
    const PcmWriter::PlayOut result = writer_.PlayOutAndStop(now);
    if (result == PcmWriter::PlayOut::Draining) return result;
    if (result == PcmWriter::PlayOut::Failed) {
        failed_ = true;
        FinishBlocks(inFlight_.count, Clock::now(), nullptr);
    } else {
        // Every block handed over has played; those that came meanwhile wait.
        FinishPlayed(writer_.FramesWritten(), Clock::now());
    }
    return result;
}

bool WaveDevice::WriteBlocks(Clock::time_point now, bool& deviceFull) {
    deviceFull = false;
    for (; nextToHand_ != nullptr; nextToHand_ = nextToHand_->lpNext) {
        std::size_t accepted = 0;
        const PcmWriter::Outcome outcome = writer_.Offer(nextToHand_->lpData + handedBytes_,
                                                         nextToHand_->dwBufferLength - handedBytes_, now, accepted);
        handedBytes_ += accepted;
        if (outcome == PcmWriter::Outcome::DeviceFailed) return false;
        if (outcome == PcmWriter::Outcome::DeviceFull) {
            deviceFull = true;
            return true;
        }
        nextToHand_->reserved = writer_.FramesTaken();
        handedBytes_ = 0;
    }
    const PcmWriter::Outcome flushed = writer_.Flush(now);
    deviceFull = flushed == PcmWriter::Outcome::DeviceFull;
    return flushed != PcmWriter::Outcome::DeviceFailed;
}

void WaveDevice::FinishPlayed(std::uint64_t played, Clock::time_point now) {
    std::size_t done = 0;
    for (const WAVEHDR* block = inFlight_.head; block != nextToHand_ && block->reserved <= played;
         block = block->lpNext)
        ++done;
    if (done > 0) FinishBlocks(done, now, &played);
}

void WaveDevice::FinishBlocks(std::size_t count, Clock::time_point now, const std::uint64_t* played) {
    queue_.BeginFinishing(count);
    std::array<MSG, kPostBatch> batch;
    std::size_t batched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (inFlight_.head == nextToHand_) {
            nextToHand_ = nextToHand_->lpNext;
            handedBytes_ = 0;
        }
        WAVEHDR* header = inFlight_.PopFront();
        const std::uint64_t endFrame = header->reserved;
        header->reserved = played == nullptr ? 0 : SteadyNanoseconds(now - writer_.FramesDuration(*played - endFrame));
        SetHeaderFlags(header, (HeaderFlags(header) & ~WHDR_INQUEUE) | WHDR_DONE);
        batch[batched++] =
            MSG{nullptr, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle_), reinterpret_cast<LPARAM>(header), 0, {0, 0}};
        if (batched == batch.size() || i + 1 == count) {
            if (callbackThread_ != 0) PostThreadMessages(callbackThread_, batch.data(), batched);
            batched = 0;
        }
    }
    queue_.EndFinishing(count);
}

WaveDevice::Clock::time_point WaveDevice::NextLook(Clock::time_point now, std::uint64_t played, bool deviceFull,
                                                   bool& wakeOnPush) const {
    const Clock::duration period = writer_.Period();
    const std::uint64_t pending = writer_.FramesWritten() > played ? writer_.FramesWritten() - played : 0;
    const Clock::time_point dryAt = now + writer_.FramesDuration(pending);
    Clock::time_point look = now + kLongestLook;
    // The device is given more once it holds only two periods, and no
    // sooner than a period from now, whether blocks wait for room or a host
    // that keeps pushing will have written more by then.
    const bool waitsForRoom = deviceFull || nextToHand_ != nullptr || writer_.HasStagedFrames();
    if (waitsForRoom || pending > 0) look = std::min(look, std::max(now + period, dryAt - 2 * period));
    // Reports ride along with those looks; the newest block written is
    // reported within most of a period after it played, so the end of a
    // stream is never held up.
    if (nextToHand_ == nullptr && !inFlight_.empty() && inFlight_.tail->reserved > played) {
        const Clock::time_point newestPlayed = now + writer_.FramesDuration(inFlight_.tail->reserved - played);
        look = std::min(look, newestPlayed + period * kReportWithinTenths / 10);
    }
    // A device that would run dry before the look after next needs a write
    // at once.
    wakeOnPush = !waitsForRoom && dryAt < look + period;
    return look;
}

}  // namespace zem_platform
