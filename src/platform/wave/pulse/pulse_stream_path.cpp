#include "wave/pulse/pulse_stream_path.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace zem_platform {

namespace {

PulseStreamPath* Self(void* path) { return static_cast<PulseStreamPath*>(path); }

pa_usec_t Microseconds(std::chrono::steady_clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return us > 0 ? static_cast<pa_usec_t>(us) : 0;
}

}  // namespace

PulseStreamPath::PulseStreamPath(std::unique_ptr<PulseConnection> connection, pa_stream* stream,
                                 const PcmFormat& format, int wakeFd)
    : format_(format),
      frameBytes_(format.frameBytes),
      rate_(format.rate),
      connection_(std::move(connection)),
      stream_(stream),
      wakeFd_(wakeFd) {}

PulseStreamPath::~PulseStreamPath() {
    if (!tornDown_) {
        if (connection_->OnLoopThread()) {
            LeaveToAnotherThread();
        } else {
            Teardown();
        }
    }
    close(wakeFd_);
}

void PulseStreamPath::Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) {
    const PulseCalls& pa = pulse();
    queue.SetWaker(this);
    connection_->Lock();
    pa_mainloop_api* api = connection_->api();
    wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &OnWake, this);
    timer_ = pa.context_rttime_new(connection_->context(), PA_USEC_INVALID, &OnTimer, this);
    if (wakeEvent_ == nullptr || timer_ == nullptr) {
        connection_->Unlock();
        throw std::bad_alloc();
    }
    queue_ = &queue;
    blocks_ = &stream;
    keepAlive_ = std::move(keepAlive);
    progress_ = FeederProgress{Clock::now(), false, true};
    pa.stream_set_state_callback(stream_, &OnStreamState, this);
    pa.stream_set_write_callback(stream_, &OnRequest, this);
    pa.context_set_state_callback(connection_->context(), &OnContextState, this);
    started_ = true;
    connection_->Unlock();
    // The first look asks the queue to be woken by a write.
    Wake();
}

void PulseStreamPath::Release(bool ended) {
    // A loop still busy is left to finish alone: its end gives the device
    // up, and the destruction that follows stops the loop.
    if (ended) Teardown();
}

void PulseStreamPath::Wake() {
    const std::uint64_t one = 1;
    // Non-blocking; a full counter already wakes the loop.
    if (write(wakeFd_, &one, sizeof one) < 0) return;
}

void PulseStreamPath::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* path) {
    std::uint64_t count = 0;
    if (read(fd, &count, sizeof count) < 0) count = 0;
    Self(path)->Look();
}

void PulseStreamPath::OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* path) {
    Self(path)->armedAt_ = Clock::time_point::max();
    Self(path)->Look();
}

void PulseStreamPath::OnRequest(pa_stream*, std::size_t writable, void* path) {
    PulseStreamPath& self = *Self(path);
    if (!self.ended_) self.Requested(writable, Clock::now());
    self.Look();
}

void PulseStreamPath::Requested(std::size_t writable, Clock::time_point now) {
    // The server asks for what its buffer lacks of its target, less what
    // it asked for before and was not given yet, so as of its question it
    // had read what was written less the target and the asked bytes. A
    // question already answered by writes the server had not seen (nothing
    // left to ask) says nothing, and so does any before a timing has told
    // what the sink holds.
    const pa_buffer_attr* attr = pulse().stream_get_buffer_attr(stream_);
    // While a new buffer is on its way, the server may ask by either.
    if (writable == 0 || attr == nullptr || !heldKnown_ || resize_ != nullptr) return;
    const std::uint64_t target = attr->tlength / frameBytes_;
    const std::uint64_t heldByServer = target - std::min<std::uint64_t>(target, writable / frameBytes_);
    const std::uint64_t written = blocks_->FramesHanded();
    if (written < heldByServer) return;
    Read(written - heldByServer, true, heldBound_, now);
}

void PulseStreamPath::OnStreamState(pa_stream*, void* path) { Self(path)->Look(); }

void PulseStreamPath::OnContextState(pa_context*, void* path) { Self(path)->Look(); }

void PulseStreamPath::OnTiming(pa_stream*, int success, void* path) {
    PulseStreamPath& self = *Self(path);
    pulse().operation_unref(self.timing_);
    self.timing_ = nullptr;
    if (self.ended_) return;
    const pa_timing_info* info = success ? pulse().stream_get_timing_info(self.stream_) : nullptr;
    // A timing from before a cork may have its read index wrong: no news.
    if (info != nullptr && !info->read_index_corrupt) {
        const std::uint64_t read =
            info->read_index > 0 ? static_cast<std::uint64_t>(info->read_index) / self.frameBytes_ : 0;
        // The sink's configured latency bounds what it holds when the
        // timing comes from the server's questions.
        self.heldBound_ = std::max(info->sink_usec, info->configured_sink_usec) * self.rate_ / 1000000;
        self.heldKnown_ = true;
        self.Read(read, info->playing != 0, info->sink_usec * self.rate_ / 1000000, Clock::now());
    }
    self.Look();
}

void PulseStreamPath::OnDrained(pa_stream*, int success, void* path) {
    PulseStreamPath& self = *Self(path);
    pulse().operation_unref(self.drain_);
    self.drain_ = nullptr;
    if (self.ended_) return;
    // The server has played every frame written before the drain.
    if (success) {
        self.drained_ = true;
        self.Played(self.drainedUpTo_, Clock::now());
    }
    self.Look();
}

void PulseStreamPath::OnResized(pa_stream*, int success, void* path) {
    PulseStreamPath& self = *Self(path);
    pulse().operation_unref(self.resize_);
    self.resize_ = nullptr;
    if (self.ended_) return;
    // Refused, the buffer is not known: the next look asks again.
    if (!success) self.buffer_ = nullptr;
    self.Look();
}

void PulseStreamPath::Read(std::uint64_t read, bool plays, std::uint64_t held, Clock::time_point now) {
    read_ = std::max(read_, read);
    plays_ = plays;
    newsAt_ = now;
    // Run dry, the server has read everything written, and its sink plays
    // out what it holds; some sinks (the null sink) then go on reporting
    // what they held last, so once that has had its time everything read
    // counts as played.
    if (plays_ || read_ < blocks_->FramesHanded()) {
        dryPlayedBy_.reset();
    } else if (!dryPlayedBy_) {
        dryPlayedBy_ = now + blocks_->FramesDuration(held) + kLookEvery;
    }
    // What the sink still holds has been read, not played.
    Played(read_ > held ? read_ - held : 0, now);
}

void PulseStreamPath::Played(std::uint64_t played, Clock::time_point now) {
    played = std::min(played, blocks_->FramesHanded());
    if (played <= played_) return;
    played_ = played;
    progress_.lastProgress = now;
    if (played_ > playedAtUncork_) progress_.provenPlaying = true;
}

void PulseStreamPath::Look() {
    if (ended_) return;
    const Clock::time_point now = Clock::now();
    for (bool first = true;; first = false) {
        // What the last step decided is told to the queue; a block written
        // meanwhile is taken as well.
        const bool wake = wakeOnPush_;
        const FeederProgress told = progress_;
        BlockChain arrived;
        bool exiting = exiting_;
        if (!queue_->TakeNow(arrived, wake, progress_, exiting)) {
            End();
            return Finish();
        }
        exiting_ = exiting;
        if (arrived.empty() && !first) break;
        if (!arrived.empty()) {
            for (const WAVEHDR* block = arrived.head; block != nullptr; block = block->lpNext)
                bytesTaken_ += block->dwBufferLength;
            if (progress_.settled) progress_.lastProgress = now;
            progress_.settled = false;
            blocks_->Append(arrived);
        }
        Step(now);
        if (ended_) return Finish();
        if (wakeOnPush_ == wake && progress_.settled == told.settled && progress_.lastProgress == told.lastProgress &&
            progress_.provenPlaying == told.provenPlaying)
            break;
    }
    ArmTimer(now);
}

void PulseStreamPath::Step(Clock::time_point now) {
    const PulseCalls& pa = pulse();
    if (!failed_ && (pa.stream_get_state(stream_) != PA_STREAM_READY || !connection_->Ready())) failed_ = true;
    if (!failed_) {
        if (corked_ && !blocks_->Empty()) Cork(false);
        if (!HandOver()) failed_ = true;
    }
    if (failed_) {
        // Gone: every block is finished at once, from now on as it comes.
        blocks_->FinishAll();
        progress_.settled = true;
        wakeOnPush_ = true;
        lookAt_ = Clock::time_point::max();
        if (exiting_) End();
        return;
    }
    if (dryPlayedBy_ && now >= *dryPlayedBy_) Played(read_, now);
    // Reports ride along every other question of the server, so the
    // callback thread wakes for two blocks at a time; the newest block, a
    // stream's end, is reported at once.
    const std::uint64_t newest = blocks_->NewestEnd();
    if (now >= reportedAt_ + kReportEvery || exiting_ || (newest != 0 && played_ >= newest)) {
        blocks_->FinishPlayed(played_, now);
        reportedAt_ = now;
    }
    FollowHostLead(now);
    Schedule(now);
}

bool PulseStreamPath::HandOver() {
    const PulseCalls& pa = pulse();
    // Written during a drain, frames would not be covered by its answer.
    if (drain_ != nullptr || blocks_->HandedOver()) return true;
    // Only what the server asks for, whatever the last timing said: frames
    // written beyond its request are dropped when the stream moves to
    // another sink (about 0.4 s of them, whatever the host's lead), and
    // before the stream plays they have an idle sink start it at once by
    // rewinding, which its monitor then misses.
    std::size_t room = pa.stream_writable_size(stream_);
    while (room >= frameBytes_ && !blocks_->HandedOver()) {
        void* buffer = nullptr;
        std::size_t size = room;
        if (pa.stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return false;
        size = std::min(size, room);
        if (size < frameBytes_) {
            pa.stream_cancel_write(stream_);
            break;
        }
        // A frame split between two blocks is joined here.
        auto* bytes = static_cast<unsigned char*>(buffer);
        std::memcpy(bytes, carry_, carryBytes_);
        std::size_t filled = carryBytes_;
        while (!blocks_->HandedOver()) {
            const BlockStream::Bytes piece = blocks_->Unhanded();
            const std::size_t taken = std::min(piece.length, size - filled);
            if (taken == 0 && piece.length != 0) break;
            std::memcpy(bytes + filled, piece.data, taken);
            blocks_->Handed(taken);
            filled += taken;
        }
        const std::size_t whole = filled - filled % frameBytes_;
        carryBytes_ = filled - whole;
        std::memcpy(carry_, bytes + whole, carryBytes_);
        if (whole == 0) {
            pa.stream_cancel_write(stream_);
            break;
        }
        if (pa.stream_write(stream_, buffer, whole, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
        dryPlayedBy_.reset();
        room -= whole;
    }
    return true;
}

void PulseStreamPath::Schedule(Clock::time_point now) {
    lookAt_ = Clock::time_point::max();
    if (blocks_->Empty()) {
        if (exiting_) return End();
        if (!corked_) {
            if (emptySince_ == Clock::time_point{}) emptySince_ = now;
            if (now < emptySince_ + kLingerBeforeCork) {
                lookAt_ = emptySince_ + kLingerBeforeCork;
            } else {
                Cork(true);
            }
        }
        progress_.settled = corked_;
        wakeOnPush_ = true;
        return;
    }
    emptySince_ = Clock::time_point{};
    // At the exit everything handed over plays out, and the drain's answer
    // says when it has.
    if (exiting_ && blocks_->HandedOver() && drain_ == nullptr && !drained_) Drain(now);
    // The server's questions tell the timing while it asks; it is asked
    // for once nothing has been heard for a while and a block should have
    // played.
    if (timing_ == nullptr) {
        // The sink's latency is learnt from the first answer.
        // While the server's requests come kLookEvery apart or more, they
        // bring the news; a question only stands in for a late one.
        const Clock::duration askEvery = buffer_ != nullptr && buffer_->leastRequest >= kLookEvery
                                             ? buffer_->leastRequest + kLookEvery / 4
                                             : Clock::duration(kLookEvery);
        const Clock::time_point due =
            heldKnown_ ? std::max(OldestPlayedAt(), std::max(newsAt_, askedAt_) + askEvery) : askedAt_ + askEvery;
        if (due <= now) {
            AskForTiming(now);
        } else {
            lookAt_ = due;
        }
    }
    if (dryPlayedBy_) lookAt_ = std::min(lookAt_, *dryPlayedBy_);
    // The answer looks next; the timer is there in case it never comes.
    lookAt_ = std::min(lookAt_, now + kLongestLook);
    // A write wakes the thread at once while the stream starts, or while
    // the server holds less than kWakeBelow: a host that keeps only that
    // far ahead would otherwise wait for the server's next request, and on
    // a starved CPU the thread comes too late for it (silence inside the
    // stream under busy loops). A host further ahead wakes it no more.
    const Clock::duration holds = ServerHolds(now);
    wakeOnPush_ = blocks_->HandedOver() && (!progress_.provenPlaying || holds < kWakeBelow);
    // The server asks again only once another minreq has played since it
    // last asked; with the far buffer that may be after it has run dry,
    // when a late host has left its request partly unanswered. So the loop
    // looks again once the server holds less than kWakeBelow, and from then
    // on a write wakes it.
    if (blocks_->HandedOver() && !wakeOnPush_) lookAt_ = std::min(lookAt_, now + (holds - kWakeBelow));
}

PulseStreamPath::Clock::time_point PulseStreamPath::OldestPlayedAt() const {
    const std::uint64_t oldest = blocks_->OldestEnd();
    // Not handed over whole yet (the timing is asked for the room), or not
    // known to play: read frames play out of the sink, the rest only while
    // the stream plays.
    if (oldest == 0 || (!plays_ && oldest > read_)) return Clock::time_point{};
    return newsAt_ + blocks_->FramesDuration(oldest > played_ ? oldest - played_ : 0);
}

PulseStreamPath::Clock::duration PulseStreamPath::ServerHolds(Clock::time_point now) const {
    const Clock::duration written = blocks_->FramesDuration(blocks_->FramesHanded() - read_);
    const Clock::duration since = plays_ ? now - newsAt_ : Clock::duration::zero();
    return written > since ? written - since : Clock::duration::zero();
}

PulseStreamPath::Clock::duration PulseStreamPath::HostLead(Clock::time_point now) const {
    const std::uint64_t unhanded = bytesTaken_ / frameBytes_ - blocks_->FramesHanded();
    return ServerHolds(now) + blocks_->FramesDuration(unhanded);
}

void PulseStreamPath::FollowHostLead(Clock::time_point now) {
    // The lead is known once the stream is heard to play; until then, and
    // once it is corked, the near buffer takes a late host's blocks at once.
    const bool plays = !corked_ && progress_.provenPlaying;
    if (!plays) bufferChoice_.Reset();
    const PulseBufferSize& wanted = plays ? bufferChoice_.Follow(HostLead(now), now) : kNearBuffer;
    if (&wanted == buffer_ || resize_ != nullptr) return;
    const pa_buffer_attr attr = PlaybackBufferAttr(wanted, format_);
    resize_ = pulse().stream_set_buffer_attr(stream_, &attr, &OnResized, this);
    if (resize_ != nullptr) buffer_ = &wanted;
}

void PulseStreamPath::AskForTiming(Clock::time_point now) {
    timing_ = pulse().stream_update_timing_info(stream_, &OnTiming, this);
    if (timing_ != nullptr) askedAt_ = now;
}

void PulseStreamPath::Drain(Clock::time_point now) {
    drainedUpTo_ = blocks_->FramesHanded();
    drain_ = pulse().stream_drain(stream_, &OnDrained, this);
    // Playing out counts as progress for the exit's wait.
    progress_.lastProgress = now;
}

void PulseStreamPath::Cork(bool cork) {
    if (pa_operation* op = pulse().stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) pulse().operation_unref(op);
    corked_ = cork;
    if (!cork) {
        playedAtUncork_ = played_;
        progress_.provenPlaying = false;
    }
}

void PulseStreamPath::ArmTimer(Clock::time_point now) {
    // A timer that comes a little early only looks once more; moving it
    // costs the loop a wake-up of its own.
    const bool armed = armedAt_ != Clock::time_point::max();
    if (lookAt_ == armedAt_ || (armed && lookAt_ > armedAt_ && lookAt_ - armedAt_ <= kLookEvery / 2)) return;
    armedAt_ = lookAt_;
    const PulseCalls& pa = pulse();
    pa.context_rttime_restart(
        connection_->context(), timer_,
        lookAt_ == Clock::time_point::max() ? PA_USEC_INVALID : pa.rtclock_now() + Microseconds(lookAt_ - now));
}

void PulseStreamPath::End() {
    ended_ = true;
    // The server lets the stream go at once, whenever the owner gets to
    // the rest.
    pulse().stream_disconnect(stream_);
}

void PulseStreamPath::Finish() {
    std::shared_ptr<void> keepAlive = std::move(keepAlive_);
    queue_->FeederEnded();
    // keepAlive may be the device's last reference, and its destruction
    // this path's: nothing of it is touched from here on.
}

void PulseStreamPath::DetachFromLoop() {
    const PulseCalls& pa = pulse();
    pa_mainloop_api* api = connection_->api();
    if (wakeEvent_ != nullptr) api->io_free(wakeEvent_);
    if (timer_ != nullptr) api->time_free(timer_);
    wakeEvent_ = nullptr;
    timer_ = nullptr;
    for (pa_operation** op : {&timing_, &drain_, &resize_}) {
        if (*op == nullptr) continue;
        pa.operation_cancel(*op);
        pa.operation_unref(*op);
        *op = nullptr;
    }
    pa.stream_set_state_callback(stream_, nullptr, nullptr);
    pa.stream_set_write_callback(stream_, nullptr, nullptr);
    pa.context_set_state_callback(connection_->context(), nullptr, nullptr);
}

namespace {

// The stream and the connection once nothing calls back into the path.
void FreeStreamAndConnection(pa_stream* stream, std::unique_ptr<PulseConnection> connection) {
    connection->Stop();
    pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
    connection.reset();
}

}  // namespace

void PulseStreamPath::Teardown() {
    tornDown_ = true;
    connection_->Stop();
    DetachFromLoop();
    FreeStreamAndConnection(stream_, std::move(connection_));
}

void PulseStreamPath::LeaveToAnotherThread() {
    // The loop's own thread cannot stop it: another thread does, once this
    // callback has returned. Without one, the loop is left idle for good.
    tornDown_ = true;
    DetachFromLoop();
    PulseConnection* connection = connection_.release();
    pa_stream* stream = stream_;
    try {
        std::thread([connection, stream] {
            FreeStreamAndConnection(stream, std::unique_ptr<PulseConnection>(connection));
        }).detach();
    } catch (...) {
    }
}

}  // namespace zem_platform
