#include "wave/pipewire/pipewire_stream_path.h"

#include "wave/pipewire/pipewire_format.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace zem_platform {

namespace {

// The graph cycle's frames when the stream suggests none, at 48 kHz.
constexpr std::uint64_t kQuantumFrames = 512;
constexpr unsigned kQuantumRate = 48000;
// How many cycles a stream made active waits for its first frames.
constexpr unsigned kEmptyCyclesBeforeStop = 8;
// How long after the newest block should have played, by the last report,
// the timer looks again while no process callback comes to.
constexpr std::chrono::milliseconds kReportMargin{1};

std::int64_t MonotonicNanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::uint64_t BytesOf(const BlockChain& chain) {
    std::uint64_t bytes = 0;
    for (const WAVEHDR* header = chain.head; header != nullptr; header = header->lpNext)
        bytes += header->dwBufferLength;
    return bytes;
}

void Poke(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void ClearPokes(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace
PipeWireStreamPath::PipeWireStreamPath(const PcmFormat& format)
    : frameBytes_(format.frameBytes),
      rate_(format.rate),
      dataWakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      feederWakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timeline_(format.rate),
      cycleFrames_(static_cast<std::uint32_t>(kQuantumFrames * format.rate / kQuantumRate)) {
    carried_.reserve(frameBytes_);
}

PipeWireStreamPath::~PipeWireStreamPath() {
    // Started, the path's zem-feeder has given everything up.
    if (!started_ && connection_ != nullptr) {
        pw_loop* loop = connection_->loop();
        pw_loop_enter(loop);
        if (feederWakeSource_ != nullptr) pw_loop_destroy_source(loop, feederWakeSource_);
        if (stream_ != nullptr) pipewire().stream_destroy(stream_);
        pw_loop_leave(loop);
        connection_.reset();
    }
    if (dataWakeFd_ >= 0) close(dataWakeFd_);
    if (feederWakeFd_ >= 0) close(feederWakeFd_);
}

MMRESULT PipeWireStreamPath::Connect(std::unique_ptr<PipeWireConnection> connection, const spa_audio_info_raw& info) {
    const PipeWireCalls& calls = pipewire();
    connection_ = std::move(connection);
    if (dataWakeFd_ < 0 || feederWakeFd_ < 0) return MMSYSERR_NOMEM;
    pw_loop* loop = connection_->loop();
    feederWakeSource_ = pw_loop_add_io(
        loop, feederWakeFd_, SPA_IO_IN, false,
        [](void* data, int, std::uint32_t) { static_cast<PipeWireStreamPath*>(data)->OnFeederWake(); }, this);
    if (feederWakeSource_ == nullptr) return MMSYSERR_NOMEM;

    pw_properties* properties = calls.properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                     PW_KEY_NODE_LATENCY, kQuantum, static_cast<const char*>(nullptr));
    if (properties == nullptr) return MMSYSERR_NOMEM;
    stream_ = calls.stream_new(connection_->core(), "zem_tamrel", properties);
    if (stream_ == nullptr) return MMSYSERR_NOMEM;
    // All but process come to zem-feeder, which tells the data thread what
    // concerns it.
    streamEvents_.version = PW_VERSION_STREAM_EVENTS;
    streamEvents_.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        // A stream that was connected and is no more lost its node.
        auto* self = static_cast<PipeWireStreamPath*>(data);
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && self->feeding_))
            self->TellDataThread(&Mailbox::failed);
    };
    streamEvents_.process = [](void* data) { static_cast<PipeWireStreamPath*>(data)->OnProcess(); };
    streamEvents_.drained = [](void* data) {
        static_cast<PipeWireStreamPath*>(data)->TellDataThread(&Mailbox::drained);
    };
    calls.stream_add_listener(stream_, &streamListener_, &streamEvents_, this);
    coreEvents_.version = PW_VERSION_CORE_EVENTS;
    coreEvents_.error = [](void* data, std::uint32_t id, int, int res, const char*) {
        // The server is gone.
        if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireStreamPath*>(data)->TellDataThread(&Mailbox::failed);
    };
    calls.core_add_listener(connection_->core(), &coreListener_, &coreEvents_, this);

    std::uint8_t buffer[1024];
    const spa_pod* params[] = {BuildEnumFormat(info, buffer, sizeof buffer)};
    // Active, so that the server links it now: the open waits for its first
    // cycle, and the host's first blocks play at the next one.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    mailbox_.wantActive = true;
    madeActive_ = true;
    pw_loop_enter(loop);
    const int connected = calls.stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    if (connected >= 0) WaitForFirstCycle(loop);
    pw_loop_leave(loop);
    if (connected < 0) return connected == -EINVAL ? WAVERR_BADFORMAT : MMSYSERR_ERROR;
    return mailbox_.failed ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

void PipeWireStreamPath::WaitForFirstCycle(pw_loop* loop) {
    // A host that paces itself by its own clock from the open on would keep
    // the time the stream takes to be linked as latency for the whole
    // stream. A server slow to link it only makes the first blocks wait.
    const Clock::time_point until = Clock::now() + kFirstCycleWait;
    for (;;) {
        if (cycled_.load(std::memory_order_acquire) || mailbox_.failed) return;
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pw_loop_iterate(loop, static_cast<int>(left.count()));
    }
}

void PipeWireStreamPath::Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) {
    queue_ = &queue;
    blocks_ = &stream;
    stream.PutFinishedIn(finished_);
    queue.SetWaker(this);
    feeder_ = std::thread([this, keepAlive = std::move(keepAlive)] { Feed(); });
    started_ = true;
}

void PipeWireStreamPath::Release(bool ended) {
    if (!feeder_.joinable()) return;
    if (ended) {
        feeder_.join();
    } else {
        feeder_.detach();
    }
}

void PipeWireStreamPath::Wake() { Poke(dataWakeFd_); }

// ---- zem-feeder ----

void PipeWireStreamPath::Feed() {
    pthread_setname_np(pthread_self(), "zem-feeder");
    pw_loop* loop = connection_->loop();
    pw_loop* dataLoop = connection_->dataLoop();
    pw_loop_enter(loop);
    feeding_ = true;
    // The data thread's sources are made, and given up, on it.
    const auto makeSources = [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
        auto* self = static_cast<PipeWireStreamPath*>(data);
        pw_loop* dataLoop = self->connection_->dataLoop();
        self->dataWakeSource_ = pw_loop_add_io(
            dataLoop, self->dataWakeFd_, SPA_IO_IN, false,
            [](void* data, int, std::uint32_t) { static_cast<PipeWireStreamPath*>(data)->OnDataThreadWake(); }, self);
        self->timer_ = pw_loop_add_timer(
            dataLoop,
            [](void* data, std::uint64_t) {
                auto* self = static_cast<PipeWireStreamPath*>(data);
                if (self->looking_) self->Look(true);
            },
            self);
        self->progress_ = FeederProgress{Clock::now(), false, true};
        self->looking_ = self->dataWakeSource_ != nullptr && self->timer_ != nullptr;
        if (!self->looking_) return 0;
        // Active from the start, the stream plays the host's first block,
        // which follows the open at once, at the next cycle.
        self->Activate(Clock::now());
        self->Look(true);
        return 0;
    };
    const auto giveSourcesUp = [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
        auto* self = static_cast<PipeWireStreamPath*>(data);
        pw_loop* dataLoop = self->connection_->dataLoop();
        self->looking_ = false;
        if (self->dataWakeSource_ != nullptr) pw_loop_destroy_source(dataLoop, self->dataWakeSource_);
        if (self->timer_ != nullptr) pw_loop_destroy_source(dataLoop, self->timer_);
        return 0;
    };
    pw_loop_invoke(dataLoop, makeSources, 0, nullptr, 0, true, this);
    // Without its sources the data thread would never hear of a write.
    bool running = dataWakeSource_ != nullptr && timer_ != nullptr;
    while (running) {
        pw_loop_iterate(loop, -1);
        running = !mailbox_.end;
    }
    feeding_ = false;
    pw_loop_invoke(dataLoop, giveSourcesUp, 0, nullptr, 0, true, this);
    // The data thread finished every block before it asked for the end.
    NotifyFinished();
    pw_loop_destroy_source(loop, feederWakeSource_);
    pipewire().stream_destroy(stream_);
    pw_loop_leave(loop);
    connection_.reset();
    queue_->FeederEnded();
}

void PipeWireStreamPath::OnFeederWake() {
    ClearPokes(feederWakeFd_);
    NotifyFinished();
    const bool flush = mailbox_.flush.exchange(false);
    const bool active = mailbox_.wantActive;
    const PipeWireCalls& calls = pipewire();
    // A drained stream stays drained, and calls no process callback, until
    // it is made inactive and active again (a flush alone does not restart
    // it): a stream the data thread asks to go on after a drain, which it
    // asked in the same breath to stop, is stopped here first.
    if (flush && madeActive_) {
        calls.stream_set_active(stream_, false);
        madeActive_ = false;
    }
    if (flush) calls.stream_flush(stream_, false);
    if (active != madeActive_) calls.stream_set_active(stream_, active);
    madeActive_ = active;
    const bool longCycle = mailbox_.longCycle;
    if (longCycle != askedLongCycle_) {
        const spa_dict_item latency = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, longCycle ? kLongQuantum : kQuantum);
        const spa_dict properties = SPA_DICT_INIT(&latency, 1);
        calls.stream_update_properties(stream_, &properties);
        askedLongCycle_ = longCycle;
    }
}

void PipeWireStreamPath::TellDataThread(std::atomic<bool> Mailbox::*what) {
    (mailbox_.*what) = true;
    Poke(dataWakeFd_);
}

void PipeWireStreamPath::NotifyFinished() {
    std::array<WAVEHDR*, 64> batch;
    for (std::size_t count; (count = finished_.Take(batch.data(), batch.size())) > 0;)
        blocks_->Notify(batch.data(), count);
}

// ---- the data thread ----

void PipeWireStreamPath::OnDataThreadWake() {
    ClearPokes(dataWakeFd_);
    const bool drained = mailbox_.drained.exchange(false);
    const bool failed = mailbox_.failed;
    if (!looking_) return;
    if (failed) {
        failed_ = true;
        draining_ = false;
    }
    // The stream tells again at every cycle until it is made inactive.
    if (drained && draining_) EndDrain(Clock::now(), true);
    Look(true);
}

void PipeWireStreamPath::OnProcess() {
    // The opener waits for this on the connection's loop.
    if (!cycled_.exchange(true, std::memory_order_acq_rel)) Poke(feederWakeFd_);
    if (!looking_) return;
    Look(false);
    if (!looking_ || !active_ || draining_ || failed_) return;
    const Clock::time_point now = Clock::now();
    FollowHostLead(now);
    Fill(now);
    // A play-out has begun, which no callback will look at.
    if (looking_ && draining_) Schedule(now);
}

void PipeWireStreamPath::Look(bool report) {
    const Clock::time_point now = Clock::now();
    if (draining_ && now >= drainUntil_) EndDrain(now, false);
    BlockChain written;
    bool open = true;
    tryAgain_ = !queue_->TryTakeNow(written, !active_ || failed_, progress_, exiting_, open);
    closing_ = closing_ || !open;
    if (!written.empty()) {
        bytesWritten_ += BytesOf(written);
        if (progress_.settled) progress_.lastProgress = now;
        progress_.settled = false;
    }
    blocks_->Append(written);
    TakeTail();
    if (failed_) {
        FinishAll();
    } else {
        // A callback of the stream reports blocks once the oldest has
        // played kReportAfter ago, or the newest has played; on the long
        // cycle, whatever has played, since the next callback is a long
        // cycle away.
        const std::uint64_t played = Played(now);
        const std::uint64_t oldest = blocks_->OldestEnd(), newest = blocks_->NewestEnd();
        const Clock::duration gathered = longCycle_ ? Clock::duration::zero() : Clock::duration(kReportAfter);
        report = report || (blocks_->HandedOver() && newest <= played) ||
                 (oldest <= played && blocks_->FramesDuration(played - oldest) >= gathered);
        if (report) FinishPlayed(played, now);
    }
    if (!failed_ && !active_ && !closing_ && AvailableFrames() > 0) Activate(now);
    if ((closing_ || exiting_) && !draining_) TryToEnd(now);
    if (!looking_) return;
    const bool settled = blocks_->Empty() && !active_ && !draining_;
    if (settled != progress_.settled) {
        progress_.settled = settled;
        if (!queue_->TryReport(progress_)) {
            // Told at the next look.
            progress_.settled = !settled;
            tryAgain_ = true;
        }
    }
    Schedule(now);
}

void PipeWireStreamPath::FinishPlayed(std::uint64_t played, Clock::time_point now) {
    if (blocks_->FinishPlayed(played, now) > 0) Poke(feederWakeFd_);
    // Any left for want of room are finished at the next look.
    if (finished_.Room() == 0 && !blocks_->Empty()) tryAgain_ = true;
}

bool PipeWireStreamPath::FinishAll() {
    if (blocks_->Empty()) return true;
    const bool all = blocks_->FinishAll();
    Poke(feederWakeFd_);
    tryAgain_ = tryAgain_ || !all;
    return all;
}

void PipeWireStreamPath::FollowHostLead(Clock::time_point now) {
    const Clock::duration lead = blocks_->FramesDuration(AvailableFrames());
    // A host that has stopped writing is playing its last blocks out: its
    // cycle stays, since one changed while the stream drains loses frames
    // that a resampler still holds.
    const bool writing = bytesWritten_ != writtenAtLastLead_;
    writtenAtLastLead_ = bytesWritten_;
    bool longCycle = longCycle_;
    if (lead < kFarAhead) farAheadSince_ = now;
    if (lead < kNearAhead && writing) {
        longCycle = false;
    } else if (now - farAheadSince_ >= kStaysFarAhead) {
        longCycle = true;
    }
    if (longCycle == longCycle_) return;
    longCycle_ = longCycle;
    mailbox_.longCycle = longCycle;
    Poke(feederWakeFd_);
}

void PipeWireStreamPath::Fill(Clock::time_point now) {
    const std::uint64_t available = AvailableFrames();
    // A buffer dequeued is queued again, or the stream has one fewer for
    // good: once it has none left it calls no more process callbacks.
    if (available == 0) {
        if (heldSinceDrain_) return PlayOut(now, nullptr);
        // Nothing has come since the stream was made active: it waits a few
        // cycles for the first frames, then stops until a write.
        if (++emptyCycles_ < kEmptyCyclesBeforeStop) return;
        Deactivate();
        return Look(true);
    }
    // What a cycle the graph missed takes is lost: the frames wait for a
    // cycle on time.
    if (CatchingUp(now)) return;
    pw_buffer* buffer = pipewire().stream_dequeue_buffer(stream_);
    if (buffer == nullptr) return;
    // One cycle's buffer a callback: one queued ahead of the cycle that
    // needs it is played, by a graph that catches up after a stall, in
    // whatever cycle comes next, and lost when another comes with it.
    const std::uint32_t cycle = CycleFrames(buffer);
    cycleFrames_ = cycle;
    const std::uint32_t audio = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, cycle));
    auto* data = static_cast<char*>(buffer->buffer->datas[0].data);
    TakeBytes(data, static_cast<std::size_t>(audio) * frameBytes_);
    // Short of a cycle, the graph runs dry after it: what there is plays,
    // then silence.
    std::memset(data + static_cast<std::size_t>(audio) * frameBytes_, 0, (cycle - audio) * frameBytes_);
    QueueBuffer(buffer, cycle, audio);
    TakeTail();
    emptyCycles_ = 0;
    heldSinceDrain_ = true;
    progress_.lastProgress = now;
}

void PipeWireStreamPath::PlayOut(Clock::time_point now, pw_buffer* buffer) {
    const PipeWireCalls& calls = pipewire();
    if (buffer == nullptr) buffer = calls.stream_dequeue_buffer(stream_);
    if (buffer != nullptr) {
        const std::uint32_t cycle = CycleFrames(buffer);
        std::memset(buffer->buffer->datas[0].data, 0, cycle * frameBytes_);
        QueueBuffer(buffer, cycle, 0);
    }
    calls.stream_flush(stream_, true);
    draining_ = true;
    heldSinceDrain_ = false;
    const std::uint64_t held = timeline_.AudioQueued() - timeline_.AudioPlayed();
    drainUntil_ = now + blocks_->FramesDuration(held) + kLongestDrain;
    progress_.lastProgress = now;
}

void PipeWireStreamPath::EndDrain(Clock::time_point now, bool drained) {
    draining_ = false;
    drainedSinceFlush_ = true;
    // A drain the stream never ended (a stalled server) counts as done.
    if (!drained) FinishPlayed(timeline_.AllPlayed(), now);
    if (drained && !failed_ && !closing_ && AvailableFrames() > 0) {
        // Written meanwhile: the stream goes on.
        drainedSinceFlush_ = false;
        AskFeeder(true, true, false);
    } else {
        Deactivate();
    }
}

void PipeWireStreamPath::Activate(Clock::time_point now) {
    AskFeeder(true, drainedSinceFlush_, false);
    drainedSinceFlush_ = false;
    active_ = true;
    emptyCycles_ = 0;
    farAheadSince_ = now;
    takenAtActivation_ = timeline_.AudioTaken();
    progress_.provenPlaying = false;
    progress_.lastProgress = now;
}

void PipeWireStreamPath::Deactivate() {
    if (active_) AskFeeder(false, false, false);
    active_ = false;
}

void PipeWireStreamPath::TryToEnd(Clock::time_point now) {
    if (!failed_) {
        // At the exit every block is handed over first.
        if (exiting_ && active_ && AvailableFrames() > 0) return;
        if (active_ && heldSinceDrain_) return PlayOut(now, nullptr);
        // What was drained has left for the server.
        FinishPlayed(timeline_.AllPlayed(), now);
    }
    // Those left for want of room are finished at the next look.
    if (!FinishAll()) return;
    active_ = false;
    looking_ = false;
    AskFeeder(false, false, true);
}

void PipeWireStreamPath::AskFeeder(bool active, bool flush, bool end) {
    mailbox_.wantActive = active;
    if (flush) mailbox_.flush = true;
    if (end) mailbox_.end = true;
    Poke(feederWakeFd_);
}

void PipeWireStreamPath::Schedule(Clock::time_point now) {
    // While the stream plays, its process callbacks look; otherwise the
    // timer does, for the drain's end and for what is still to play.
    Clock::time_point next = Clock::time_point::max();
    if (draining_) next = drainUntil_;
    if (!failed_ && (draining_ || !active_) && !blocks_->Empty() && blocks_->HandedOver()) {
        const std::uint64_t newest = blocks_->NewestEnd();
        const std::uint64_t played = timeline_.AudioPlayed();
        const std::uint64_t left = newest > played ? newest - played : 0;
        next = std::min(next, now + blocks_->FramesDuration(left) + kReportMargin);
    }
    if (tryAgain_) next = std::min(next, now + kTryAgainAfter);
    timespec value{};  // zero: no timer
    if (next != Clock::time_point::max()) {
        const std::int64_t ns = MonotonicNanoseconds(next);
        value.tv_sec = static_cast<time_t>(ns / 1000000000);
        value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    pw_loop_update_timer(connection_->dataLoop(), timer_, &value, nullptr, true);
}

std::uint64_t PipeWireStreamPath::AvailableFrames() const {
    return (carried_.size() + bytesWritten_ - bytesTaken_) / frameBytes_;
}

void PipeWireStreamPath::TakeBytes(char* to, std::size_t length) {
    const std::size_t carried = std::min(carried_.size(), length);
    if (carried > 0) std::memcpy(to, carried_.data(), carried);  // an empty vector may have no data
    carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(carried));
    for (std::size_t at = carried; at < length && !blocks_->HandedOver();) {
        const BlockStream::Bytes bytes = blocks_->Unhanded();
        const std::size_t piece = std::min(bytes.length, length - at);
        std::memcpy(to + at, bytes.data, piece);
        blocks_->Handed(piece);
        bytesTaken_ += piece;
        at += piece;
    }
}

void PipeWireStreamPath::TakeTail() {
    if (AvailableFrames() > 0) return;
    while (!blocks_->HandedOver()) {
        const BlockStream::Bytes bytes = blocks_->Unhanded();
        carried_.insert(carried_.end(), bytes.data, bytes.data + bytes.length);
        blocks_->Handed(bytes.length);
        bytesTaken_ += bytes.length;
    }
}

std::uint32_t PipeWireStreamPath::CycleFrames(const pw_buffer* buffer) const {
    const std::uint64_t most = buffer->buffer->datas[0].maxsize / frameBytes_;
    const std::uint64_t suggested = buffer->requested > 0 ? buffer->requested : kQuantumFrames * rate_ / kQuantumRate;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(suggested, 1, std::max<std::uint64_t>(most, 1)));
}

bool PipeWireStreamPath::CatchingUp(Clock::time_point now) {
    pw_time time{};
    if (pipewire().stream_get_time_n(stream_, &time, sizeof time) < 0 || time.now == 0) return false;
    const auto cycle = std::chrono::duration_cast<std::chrono::nanoseconds>(blocks_->FramesDuration(cycleFrames_));
    if (MonotonicNanoseconds(now) - time.now >= cycle.count()) {
        firstOnTimeNs_ = kCatchingUp;
        return true;
    }
    if (firstOnTimeNs_ == kCatchingUp) firstOnTimeNs_ = time.now;
    return time.now == firstOnTimeNs_;
}

void PipeWireStreamPath::QueueBuffer(pw_buffer* buffer, std::uint32_t size, std::uint32_t audio) {
    spa_data& data = buffer->buffer->datas[0];
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(frameBytes_);
    data.chunk->size = size * static_cast<std::uint32_t>(frameBytes_);
    buffer->size = size;  // the report's queued frames are the sum of these
    pipewire().stream_queue_buffer(stream_, buffer);
    timeline_.Queued(size, audio);
}

std::uint64_t PipeWireStreamPath::Played(Clock::time_point now) {
    pw_time time{};
    if (pipewire().stream_get_time_n(stream_, &time, sizeof time) < 0) return timeline_.AudioPlayed();
    const std::uint64_t played = timeline_.Played(time, MonotonicNanoseconds(now));
    if (timeline_.AudioTaken() > takenAtActivation_) progress_.provenPlaying = true;
    return played;
}

}  // namespace zem_platform
