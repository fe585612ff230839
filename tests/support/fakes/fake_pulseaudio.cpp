// The made-up PulseAudio server of fake_pulseaudio.h: the libpulse calls
// the path makes, on objects of the fake's own behind libpulse's opaque
// types, and libpulse's own threaded mainloop to call the path back on.
#include "fakes/fake_pulseaudio.h"

#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zem_test {

using zem_platform::LibpulseCalls;
using zem_platform::PulseCalls;
using Clock = FakePulseAudio::Clock;
using OpenFault = FakePulseAudio::OpenFault;

namespace {

struct FakeContext;
struct FakeStream;

// A request the path holds as a pa_operation. It has up to two owners, the caller and the server
// that has yet to answer, and whichever lets go last deletes it. One of kind Done is complete when
// made and has no server reference.
struct FakeOperation {
    enum class Kind { Done, Timing, Drain, Resize } kind = Kind::Done;
    FakeStream* stream = nullptr;
    pa_stream_success_cb_t callback = nullptr;
    void* userdata = nullptr;
    int refs = 1;              // the caller's
    bool serverHolds = false;  // in its stream's list, with the server's reference
    // Set by a cancel or by the stream's end; an answer already collected for calling sees it and
    // stays silent.
    bool cancelled = false;
    std::uint64_t drainUpTo = 0;  // frames written when the drain was asked for
};

// The loop thread's, or anyone's while the loop is stopped.
struct FakeStream {
    FakeContext* context = nullptr;
    int refs = 1;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    pa_stream_notify_cb_t stateCallback = nullptr;
    void* stateUserdata = nullptr;
    pa_stream_request_cb_t writeCallback = nullptr;
    void* writeUserdata = nullptr;
    std::size_t frameBytes = 1;
    unsigned rate = 0;
    pa_buffer_attr attr{};
    // Grown when the server asks for data and reduced by StreamWrite; it is also what the path is
    // told is writable.
    std::size_t requested = 0;  // bytes asked for and not yet written
    std::uint64_t written = 0;  // frames
    std::uint64_t read = 0;     // frames the server has read, as of the last look
    bool corked = false;
    // While a segment is open, read follows from the clock: readingFirst plus the frames due since
    // readingFrom. While none is, read stands still.
    bool reading = false;  // a segment of reading is open
    Clock::time_point readingFrom{};
    std::uint64_t readingFirst = 0;
    // The memory lent by StreamBeginWrite, good until the next one resizes it.
    std::vector<unsigned char> scratch;
    pa_timing_info timing{};
    std::vector<FakeOperation*> operations;  // those the server has yet to answer
};

// The record behind a pa_context. Its tick, a time event on the path's own loop, is the whole
// server, so the server's callbacks run on the loop's thread as libpulse's do.
struct FakeContext {
    pa_mainloop_api* api = nullptr;
    int refs = 1;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    pa_context_notify_cb_t stateCallback = nullptr;
    void* stateUserdata = nullptr;
    int error = 0;
    pa_time_event* tick = nullptr;
    // Kept apart from the state's flag so that the tick can see a change and stop or start the
    // reading once for it.
    bool stalled = false;  // the server's stall, as the tick has seen it
    std::vector<FakeStream*> streams;
};

// libpulse's getters take const handles, hence the const_cast; the addresses are the fake's own
// records.
FakeContext* Of(const pa_context* c) { return reinterpret_cast<FakeContext*>(const_cast<pa_context*>(c)); }
FakeStream* Of(const pa_stream* s) { return reinterpret_cast<FakeStream*>(const_cast<pa_stream*>(s)); }
FakeOperation* Of(pa_operation* o) { return reinterpret_cast<FakeOperation*>(o); }
pa_operation* Handle(FakeOperation* o) { return reinterpret_cast<pa_operation*>(o); }

}  // namespace

struct FakePulseAudio::State {
    explicit State(Settings s) : settings(s) {}
    // Constant after construction, so Tick may read its interval without the lock.
    const Settings settings;
    mutable std::mutex mutex;  // guards everything below
    OpenFault fault = OpenFault::None;
    bool stalled = false, killed = false, failStream = false;
    std::string taken;
    // The last stream's reading: from start, frames from first on at the
    // stream's rate, up to last.
    struct Segment {
        Clock::time_point start;
        std::uint64_t first;
        // UINT64_MAX while the segment is open, then the frame at which the reading stopped.
        std::uint64_t last;
    };
    std::vector<Segment> reads;
    // 1 until a stream connects, since PlayedBy divides by it.
    unsigned rate = 1;
    int drains = 0;
    bool drainedAfterLastWrite = false;
    bool corked = false;
    // A connection lives from its loop's making to its loop's freeing, the
    // last call it makes: a test that sees none live may change the calls.
    int liveStreams = 0, liveContexts = 0, liveLoops = 0;
};

namespace {

// Never destroyed by the process's exit: a loop thread may still look at
// it then, and an exit check read it.
FakePulseAudio::State* g_state = nullptr;

FakePulseAudio::State& S() { return *g_state; }

// Rounds down: 10 ms at 44100 is 441 frames. A time at or before zero gives 0, because a negative
// count made unsigned would become a huge one.
std::uint64_t FramesIn(Clock::duration d, unsigned rate) {
    if (d <= Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) * rate /
           1000000000u;
}

// Turns a steady time into the wall-clock time that libpulse's time events and timing info use, by
// adding its distance from now. A time already past becomes now. With the wall clock at 5.999 s, a
// time 2 ms ahead gives 6 s and 1000 us.
timeval WallClockAt(Clock::time_point t) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    const std::int64_t us =
        static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec + std::max<std::int64_t>(ahead, 0);
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// ---- the server's reading of a stream (with the state's lock) ----

void Advance(FakeStream& s, Clock::time_point now) {
    // With no segment open, read is already right.
    if (!s.reading) return;
    // For example, a segment opened at frame 1000 is due at frame 1480 after 10 ms at 48000. With
    // 2000 written the reading goes on from there; with 1300 written it has run dry and ends at
    // 1300.
    const std::uint64_t due = s.readingFirst + FramesIn(now - s.readingFrom, s.rate);
    if (due < s.written) {
        s.read = due;
        return;
    }
    // Run dry: it waits for the next write.
    s.read = s.written;
    // Closing the segment keeps the gap before the next write from being counted as playing.
    s.reading = false;
    S().reads.back().last = s.written;
}

// Brings read up to now first. That may find the stream dry and close the segment itself, so
// reading is looked at again.
void StopReading(FakeStream& s, Clock::time_point now) {
    Advance(s, now);
    if (!s.reading) return;
    s.reading = false;
    S().reads.back().last = s.read;
}

// Does nothing unless the stream is ready, uncorked, not stalled and has unread frames, so callers
// can use it after a change without checking. It starts at the first unread frame and does not
// wait for prebuf.
void StartReading(FakeStream& s, Clock::time_point now) {
    if (s.reading || s.corked || s.context->stalled || s.state != PA_STREAM_READY || s.read >= s.written) return;
    s.reading = true;
    s.readingFrom = now;
    s.readingFirst = s.read;
    // The newest segment is the open one, which is why Advance and StopReading close reads.back().
    S().reads.push_back({now, s.read, UINT64_MAX});
}

std::uint64_t PlayedBy(const FakePulseAudio::State& st, Clock::time_point t) {
    // What is heard at t was read a latency earlier. With 480 frames at 48000, a segment begun at
    // T with frame 0 has had 960 frames heard by T + 30 ms, if that many were written.
    const Clock::time_point heard = t - std::chrono::nanoseconds(st.settings.latency * 1000000000u / st.rate);
    std::uint64_t played = 0;
    for (const auto& segment : st.reads) {
        // Segments stand in order of their start, so the rest begin later still.
        if (segment.start > heard) break;
        // Assigned and not added, because first already counts from the stream's beginning.
        played = std::min(segment.first + FramesIn(heard - segment.start, st.rate), segment.last);
    }
    return played;
}

// Of an operation still in its stream's list.
void DropServerReference(FakeOperation* op) {
    // The caller may still hold its own reference, in which case the operation lives on,
    // cancelled, until OperationUnref.
    op->cancelled = true;
    op->serverHolds = false;
    if (--op->refs == 0) delete op;
}

// Drops the unanswered requests without calling back. DropServerReference does not touch the list,
// so it is cleared afterwards.
void CancelOperations(FakeStream& s) {
    for (FakeOperation* op : s.operations) DropServerReference(op);
    s.operations.clear();
}

// A request the server has yet to answer gets a second reference and a place in the stream's list,
// where LookAtStream finds it. The caller has to release the first one.
FakeOperation* NewOperation(FakeStream& s, FakeOperation::Kind kind, pa_stream_success_cb_t cb, void* userdata) {
    auto* op = new FakeOperation;
    op->kind = kind;
    op->stream = &s;
    op->callback = cb;
    op->userdata = userdata;
    if (kind != FakeOperation::Kind::Done) {
        op->refs = 2;
        op->serverHolds = true;
        s.operations.push_back(op);
    }
    return op;
}

// ---- the server's look, every tick, on the loop's thread ----

using Calls = std::vector<std::function<void()>>;

// The state and the error are set at once, so the callback finds them. The callback itself goes
// into calls: the lock is held here, and the path may come back into calls that take it.
void FailStreamNow(FakeStream& s, Clock::time_point now, int error, Calls& calls) {
    StopReading(s, now);
    s.state = PA_STREAM_FAILED;
    s.context->error = error;
    CancelOperations(s);
    calls.push_back([&s] {
        if (s.stateCallback) s.stateCallback(reinterpret_cast<pa_stream*>(&s), s.stateUserdata);
    });
}

// One look goes through opening, failure, reading, answers and the request for more, in that
// order. Callbacks are collected in the same order and run later by Tick.
void LookAtStream(FakeStream& s, Clock::time_point now, Calls& calls) {
    FakePulseAudio::State& st = S();
    const auto stream = reinterpret_cast<pa_stream*>(&s);
    if (s.state == PA_STREAM_CREATING) {
        if (st.fault == OpenFault::StreamNeverReady) return;
        if (st.fault == OpenFault::StreamFormat) return FailStreamNow(s, now, PA_ERR_NOTSUPPORTED, calls);
        // The look goes on, so a stream that has just become ready can be asked for its first data
        // in the same tick, after its state callback.
        s.state = PA_STREAM_READY;
        calls.push_back([&s, stream] {
            if (s.stateCallback) s.stateCallback(stream, s.stateUserdata);
        });
    }
    if (s.state != PA_STREAM_READY) return;
    // The flag stays set, so a stream made later fails at its first ready look too.
    if (st.failStream) return FailStreamNow(s, now, PA_ERR_KILLED, calls);
    // Brings read up to now before the answers and the fill level below are worked out from it.
    Advance(s, now);
    for (auto it = s.operations.begin(); it != s.operations.end();) {
        FakeOperation* op = *it;
        if (op->kind == FakeOperation::Kind::Timing) {
            s.timing = pa_timing_info{};
            s.timing.timestamp = WallClockAt(now);
            // The latency in microseconds, rounded up: 100 frames at 48000 are 2083.3 us and give
            // 2084.
            const pa_usec_t held = (st.settings.latency * 1000000 + s.rate - 1) / s.rate;
            s.timing.sink_usec = held;
            s.timing.configured_sink_usec = held;
            // 0 while the stream is corked, stalled or has run dry.
            s.timing.playing = s.reading ? 1 : 0;
            // Both indexes are in bytes, as libpulse counts them, while the fake counts frames.
            s.timing.read_index = static_cast<std::int64_t>(s.read * s.frameBytes);
            s.timing.write_index = static_cast<std::int64_t>(s.written * s.frameBytes);
        } else if (op->kind == FakeOperation::Kind::Resize) {
            // Taken at the request, answered at once.
        } else if (!st.settings.endsDrains || PlayedBy(st, now) < op->drainUpTo) {
            // A drain waits until its last frame has been heard, the latency included, or for good
            // when drains do not end. It stays in the list for the next look.
            ++it;
            continue;
        } else {
            // False when more was written after the drain was asked for.
            st.drainedAfterLastWrite = op->drainUpTo == s.written;
        }
        // The answer holds the server's reference until it is given.
        it = s.operations.erase(it);
        // The reference passes from the list to the collected call. With serverHolds false,
        // OperationCancel knows there is nothing left to take out.
        op->serverHolds = false;
        calls.push_back([op, stream] {
            // An earlier callback of the same tick may have cancelled this one; then it is not
            // called, but its reference is dropped all the same.
            if (!op->cancelled && op->callback) op->callback(stream, 1, op->userdata);
            if (--op->refs == 0) delete op;
        });
    }
    // What the buffer lacks of its target, once it is worth asking for.
    const std::size_t held = static_cast<std::size_t>(s.written - s.read) * s.frameBytes;
    // Compared before it is subtracted, as the sizes are unsigned. A target of 16000 bytes with
    // 9000 held and 3000 already asked for lacks 4000, which is asked for if minreq is no more
    // than that.
    const std::size_t lacks = s.attr.tlength > held + s.requested ? s.attr.tlength - held - s.requested : 0;
    if (lacks >= s.attr.minreq) {
        // Counted as asked for right away, or the next tick would ask for the same bytes again.
        s.requested += lacks;
        calls.push_back([&s, stream] {
            // The path is told the whole amount outstanding, as of the time of the call, not just
            // what this look added. The state is checked again because an earlier callback may
            // have ended the stream.
            if (s.writeCallback && s.state == PA_STREAM_READY) s.writeCallback(stream, s.requested, s.writeUserdata);
        });
    }
}

// Works in two steps: changes are made and callbacks collected under the lock, then the callbacks
// run without it.
void Tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    FakeContext& c = *static_cast<FakeContext*>(userdata);
    const auto context = reinterpret_cast<pa_context*>(&c);
    const Clock::time_point now = Clock::now();
    Calls calls;
    {
        FakePulseAudio::State& st = S();
        std::lock_guard<std::mutex> lock(st.mutex);
        const auto contextChanged = [&] {
            calls.push_back([&c, context] {
                if (c.stateCallback) c.stateCallback(context, c.stateUserdata);
            });
        };
        // Comes before the stall is looked at, so a stalled server can still die. The streams hear
        // of it before their context does.
        if (st.killed && PA_CONTEXT_IS_GOOD(c.state)) {
            c.state = PA_CONTEXT_FAILED;
            c.error = PA_ERR_CONNECTIONTERMINATED;
            for (FakeStream* s : c.streams)
                if (PA_STREAM_IS_GOOD(s->state)) FailStreamNow(*s, now, PA_ERR_CONNECTIONTERMINATED, calls);
            contextChanged();
        }
        // Acts on the change alone. The reading stops at the tick that sees the stall, and goes on
        // from the same frame when a later tick sees it over.
        if (st.stalled != c.stalled) {
            c.stalled = st.stalled;
            for (FakeStream* s : c.streams) {
                if (c.stalled) StopReading(*s, now);
                else StartReading(*s, now);
            }
        }
        if (!c.stalled) {
            // The answer comes from the tick, so the path learns of it by its callback and not
            // inside ContextConnect. Under the Answer fault the context stays connecting.
            if (c.state == PA_CONTEXT_CONNECTING && st.fault != OpenFault::Answer) {
                if (st.fault == OpenFault::ServerGoneAtAnswer) {
                    c.state = PA_CONTEXT_FAILED;
                    c.error = PA_ERR_CONNECTIONTERMINATED;
                } else {
                    c.state = PA_CONTEXT_READY;
                }
                contextChanged();
            }
            if (c.state == PA_CONTEXT_READY)
                for (FakeStream* s : c.streams) LookAtStream(*s, now, calls);
        }
    }
    const timeval next = WallClockAt(now + S().settings.tick);
    // Set again before the callbacks run, because one of them may disconnect the context and so
    // free this event.
    api->time_restart(event, &next);
    for (const auto& call : calls) call();
}

// ---- the calls ----

pa_threaded_mainloop* LoopNew() {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (S().fault == OpenFault::Loop) return nullptr;
    }
    // A real threaded mainloop, made outside the lock.
    pa_threaded_mainloop* loop = LibpulseCalls().threaded_mainloop_new();
    std::lock_guard<std::mutex> lock(S().mutex);
    if (loop != nullptr) ++S().liveLoops;
    return loop;
}

// The count falls after the loop is freed: the destructor of the fake waits for it before it
// deletes the state, which the loop's thread may look at until then.
void LoopFree(pa_threaded_mainloop* loop) {
    LibpulseCalls().threaded_mainloop_free(loop);
    std::lock_guard<std::mutex> lock(S().mutex);
    --S().liveLoops;
}

pa_context* ContextNew(pa_mainloop_api* api, const char*) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().fault == OpenFault::Context) return nullptr;
    auto* c = new FakeContext;
    c->api = api;
    ++S().liveContexts;
    return reinterpret_cast<pa_context*>(c);
}

// A context let go without a disconnect still has its tick, which must be freed before the record
// it points at.
void ContextUnref(pa_context* context) {
    FakeContext* c = Of(context);
    if (--c->refs > 0) return;
    if (c->tick != nullptr) c->api->time_free(c->tick);
    delete c;
    std::lock_guard<std::mutex> lock(S().mutex);
    --S().liveContexts;
}

void ContextSetState(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
    Of(c)->stateCallback = cb;
    Of(c)->stateUserdata = userdata;
}

pa_context_state_t ContextState(const pa_context* c) { return Of(c)->state; }
int ContextErrno(const pa_context* c) { return Of(c)->error; }

// A refusal is told by the return value and the error, with no state callback. Otherwise the first
// tick is due at once and brings the answer.
int ContextConnect(pa_context* context, const char*, pa_context_flags_t, const pa_spawn_api*) {
    FakeContext* c = Of(context);
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().fault == OpenFault::NoServer || S().killed) {
        c->state = PA_CONTEXT_FAILED;
        c->error = PA_ERR_CONNECTIONREFUSED;
        return -1;
    }
    c->state = PA_CONTEXT_CONNECTING;
    const timeval now = WallClockAt(Clock::now());
    c->tick = c->api->time_new(c->api, &now, &Tick, c);
    return 0;
}

void ContextDisconnect(pa_context* context) {
    FakeContext* c = Of(context);
    if (c->tick != nullptr) c->api->time_free(c->tick);
    // Cleared so that ContextUnref does not free it a second time.
    c->tick = nullptr;
    // A failed context keeps its failed state.
    if (PA_CONTEXT_IS_GOOD(c->state)) c->state = PA_CONTEXT_TERMINATED;
}

// The path gives times on libpulse's monotonic clock, while the mainloop's events are set by the
// wall clock, so the distance from now is carried over. A time already past counts as now, which
// also keeps the unsigned difference from wrapping.
timeval WallClockAtRt(pa_usec_t usec) {
    const pa_usec_t now = LibpulseCalls().rtclock_now();
    return WallClockAt(Clock::now() + std::chrono::microseconds(usec > now ? usec - now : 0));
}

pa_time_event* RttimeNew(const pa_context* context, pa_usec_t usec, pa_time_event_cb_t cb, void* userdata) {
    pa_mainloop_api* api = Of(context)->api;
    // PA_USEC_INVALID makes an event that is not armed, which a null time does here.
    if (usec == PA_USEC_INVALID) return api->time_new(api, nullptr, cb, userdata);
    const timeval at = WallClockAtRt(usec);
    return api->time_new(api, &at, cb, userdata);
}

void RttimeRestart(const pa_context* context, pa_time_event* event, pa_usec_t usec) {
    pa_mainloop_api* api = Of(context)->api;
    if (usec == PA_USEC_INVALID) return api->time_restart(event, nullptr);
    const timeval at = WallClockAtRt(usec);
    api->time_restart(event, &at);
}

// S24LE is packed in three bytes, so a stereo frame of it has 6. Formats not named here count as
// four bytes.
std::size_t SampleBytes(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return 1;
        case PA_SAMPLE_S16LE: return 2;
        case PA_SAMPLE_S24LE: return 3;
        default: return 4;
    }
}

pa_stream* StreamNew(pa_context* context, const char*, const pa_sample_spec* sampleFormat, const pa_channel_map*) {
    FakeContext* c = Of(context);
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().fault == OpenFault::Stream) {
        c->error = PA_ERR_INTERNAL;
        return nullptr;
    }
    auto* s = new FakeStream;
    s->context = c;
    s->frameBytes = SampleBytes(sampleFormat->format) * sampleFormat->channels;
    s->rate = sampleFormat->rate;
    // The context does not own the stream; StreamUnref takes it out of this list before deleting
    // it, so the tick does not meet a freed one.
    c->streams.push_back(s);
    ++S().liveStreams;
    return reinterpret_cast<pa_stream*>(s);
}

void StreamUnref(pa_stream* stream) {
    FakeStream* s = Of(stream);
    if (--s->refs > 0) return;
    // The operations point at the stream and so go before it. The context's list is used next, so
    // a stream must be let go before its context.
    CancelOperations(*s);
    auto& streams = s->context->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), s), streams.end());
    delete s;
    std::lock_guard<std::mutex> lock(S().mutex);
    --S().liveStreams;
}

void StreamSetState(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    Of(s)->stateCallback = cb;
    Of(s)->stateUserdata = userdata;
}

void StreamSetWrite(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
    Of(s)->writeCallback = cb;
    Of(s)->writeUserdata = userdata;
}

pa_stream_state_t StreamState(const pa_stream* s) { return Of(s)->state; }

int StreamConnect(pa_stream* stream, const char*, const pa_buffer_attr* attr, pa_stream_flags_t flags,
                  const pa_cvolume*, pa_stream*) {
    FakeStream* s = Of(stream);
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().fault == OpenFault::NoSink) {
        s->context->error = PA_ERR_NOENTITY;
        return -1;
    }
    s->attr = *attr;
    // A maxlength of -1 leaves the choice to the server, which here takes 4 MiB.
    if (s->attr.maxlength == static_cast<std::uint32_t>(-1)) s->attr.maxlength = 4 << 20;
    s->corked = (flags & PA_STREAM_START_CORKED) != 0;
    s->state = PA_STREAM_CREATING;
    // FramesPlayedBy tells of the stream connected last, so the earlier segments go, along with
    // the rate they were counted at. The bytes in taken are kept.
    S().reads.clear();
    S().rate = s->rate;
    S().corked = s->corked;
    return 0;
}

// Closes the open segment at now, so the frames played can still be asked for after the stream has
// gone. Requests not yet answered are dropped without a callback.
int StreamDisconnect(pa_stream* stream) {
    FakeStream* s = Of(stream);
    std::lock_guard<std::mutex> lock(S().mutex);
    StopReading(*s, Clock::now());
    CancelOperations(*s);
    if (PA_STREAM_IS_GOOD(s->state)) s->state = PA_STREAM_TERMINATED;
    return 0;
}

const pa_buffer_attr* StreamBufferAttr(pa_stream* s) { return &Of(s)->attr; }
std::size_t StreamWritable(const pa_stream* s) { return Of(s)->requested; }

int StreamBeginWrite(pa_stream* stream, void** data, std::size_t* nbytes) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return -PA_ERR_BADSTATE;
    // Lends at most 64 KiB at a time and tells the path the size it got, so a larger write takes
    // several rounds.
    const std::size_t size = std::min<std::size_t>(*nbytes, 64 * 1024);
    s->scratch.resize(size);
    *data = s->scratch.data();
    *nbytes = size;
    return 0;
}

// There is nothing to undo, as StreamBeginWrite lends memory without counting it as written.
int StreamCancelWrite(pa_stream*) { return 0; }

int StreamWrite(pa_stream* stream, const void* data, std::size_t nbytes, pa_free_cb_t, std::int64_t, pa_seek_mode_t) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return -PA_ERR_BADSTATE;
    std::lock_guard<std::mutex> lock(S().mutex);
    const Clock::time_point now = Clock::now();
    // Must come before written grows. At 48000 with 480 frames written, the reading runs dry after
    // 10 ms; a write at 25 ms would otherwise make the 15 ms of silence look like 720 frames read.
    Advance(*s, now);
    S().taken.append(static_cast<const char*>(data), nbytes);
    S().drainedAfterLastWrite = false;
    s->written += nbytes / s->frameBytes;
    // The path may write more than it was asked for; the min keeps the unsigned count from
    // wrapping.
    s->requested -= std::min(s->requested, nbytes);
    // Opens a segment for the first write or after the stream ran dry, and changes nothing while
    // one is open.
    StartReading(*s, now);
    return 0;
}

// Answered at the server's next look, with the values of that moment.
pa_operation* StreamUpdateTiming(pa_stream* stream, pa_stream_success_cb_t cb, void* userdata) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return nullptr;
    return Handle(NewOperation(*s, FakeOperation::Kind::Timing, cb, userdata));
}

// All zero until the first timing answer fills it in.
const pa_timing_info* StreamTiming(pa_stream* s) { return &Of(s)->timing; }

// Takes hold within the call, not at the next tick, so the operation returned is already done.
pa_operation* StreamCork(pa_stream* stream, int cork, pa_stream_success_cb_t, void*) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return nullptr;
    std::lock_guard<std::mutex> lock(S().mutex);
    const Clock::time_point now = Clock::now();
    s->corked = cork != 0;
    S().corked = s->corked;
    if (s->corked) StopReading(*s, now);
    else StartReading(*s, now);
    return Handle(NewOperation(*s, FakeOperation::Kind::Done, nullptr, nullptr));
}

// The new buffer counts from the request on; the answer comes with the
// server's next look.
pa_operation* StreamSetBufferAttr(pa_stream* stream, const pa_buffer_attr* attr, pa_stream_success_cb_t cb,
                                  void* userdata) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return nullptr;
    std::lock_guard<std::mutex> lock(S().mutex);
    // maxlength keeps its value from the connect. With a smaller target the server asks for
    // nothing until enough has been read to fall below it.
    s->attr.tlength = attr->tlength;
    s->attr.minreq = attr->minreq;
    s->attr.prebuf = attr->prebuf;
    return Handle(NewOperation(*s, FakeOperation::Kind::Resize, cb, userdata));
}

pa_operation* StreamDrain(pa_stream* stream, pa_stream_success_cb_t cb, void* userdata) {
    FakeStream* s = Of(stream);
    if (s->state != PA_STREAM_READY) return nullptr;
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().drains;
    FakeOperation* op = NewOperation(*s, FakeOperation::Kind::Drain, cb, userdata);
    // Writes made after this do not make the drain longer.
    op->drainUpTo = s->written;
    return Handle(op);
}

// Gives up the caller's reference without cancelling, so an answer still due is given.
void OperationUnref(pa_operation* o) {
    if (--Of(o)->refs == 0) delete Of(o);
}

void OperationCancel(pa_operation* o) {
    FakeOperation* op = Of(o);
    op->cancelled = true;
    // Done or already collected by the tick: the flag alone keeps it silent, and the tick drops
    // its own reference.
    if (!op->serverHolds) return;
    auto& ops = op->stream->operations;
    ops.erase(std::remove(ops.begin(), ops.end(), op), ops.end());
    DropServerReference(op);
}

}  // namespace

FakePulseAudio::FakePulseAudio() : FakePulseAudio(Settings{}) {}

FakePulseAudio::FakePulseAudio(Settings settings) {
    // In place before the table is changed, as the replaced calls use it without a check.
    g_state = new State(settings);
    calls_.Replace(&PulseCalls::threaded_mainloop_new, &LoopNew)
        .Replace(&PulseCalls::threaded_mainloop_free, &LoopFree)
        .Replace(&PulseCalls::context_new, &ContextNew)
        .Replace(&PulseCalls::context_unref, &ContextUnref)
        .Replace(&PulseCalls::context_set_state_callback, &ContextSetState)
        .Replace(&PulseCalls::context_get_state, &ContextState)
        .Replace(&PulseCalls::context_errno, &ContextErrno)
        .Replace(&PulseCalls::context_connect, &ContextConnect)
        .Replace(&PulseCalls::context_disconnect, &ContextDisconnect)
        .Replace(&PulseCalls::context_rttime_new, &RttimeNew)
        .Replace(&PulseCalls::context_rttime_restart, &RttimeRestart)
        .Replace(&PulseCalls::stream_new, &StreamNew)
        .Replace(&PulseCalls::stream_unref, &StreamUnref)
        .Replace(&PulseCalls::stream_set_state_callback, &StreamSetState)
        .Replace(&PulseCalls::stream_set_write_callback, &StreamSetWrite)
        .Replace(&PulseCalls::stream_get_state, &StreamState)
        .Replace(&PulseCalls::stream_connect_playback, &StreamConnect)
        .Replace(&PulseCalls::stream_disconnect, &StreamDisconnect)
        .Replace(&PulseCalls::stream_get_buffer_attr, &StreamBufferAttr)
        .Replace(&PulseCalls::stream_writable_size, &StreamWritable)
        .Replace(&PulseCalls::stream_begin_write, &StreamBeginWrite)
        .Replace(&PulseCalls::stream_cancel_write, &StreamCancelWrite)
        .Replace(&PulseCalls::stream_write, &StreamWrite)
        .Replace(&PulseCalls::stream_update_timing_info, &StreamUpdateTiming)
        .Replace(&PulseCalls::stream_get_timing_info, &StreamTiming)
        .Replace(&PulseCalls::stream_cork, &StreamCork)
        .Replace(&PulseCalls::stream_drain, &StreamDrain)
        .Replace(&PulseCalls::stream_set_buffer_attr, &StreamSetBufferAttr)
        .Replace(&PulseCalls::operation_unref, &OperationUnref)
        .Replace(&PulseCalls::operation_cancel, &OperationCancel);
}

FakePulseAudio::~FakePulseAudio() {
    // A loop still running may look at the state; it is left to it then.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    while (LiveConnections() > 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (LiveConnections() == 0) delete g_state;
    g_state = nullptr;
}

void FakePulseAudio::FailOpen(OpenFault fault) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().fault = fault;
}

// Seen by the next tick, so the server may read on for up to about one tick more.
void FakePulseAudio::Stall(bool stalled) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().stalled = stalled;
}

// Each connection's tick fails its context and streams, and ContextConnect refuses new ones until
// Revive.
void FakePulseAudio::Kill() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().killed = true;
}

// Contexts that have failed stay failed; the path must connect anew.
void FakePulseAudio::Revive() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().killed = false;
}

void FakePulseAudio::FailStream() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().failStream = true;
}

// Runs on over a reopen: the bytes of a later stream follow those of the one before.
std::string FakePulseAudio::Taken() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().taken;
}

std::uint64_t FakePulseAudio::FramesPlayedBy(Clock::time_point t) const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return PlayedBy(S(), t);
}

bool FakePulseAudio::DrainedAfterLastWrite() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().drainedAfterLastWrite;
}

int FakePulseAudio::Drains() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().drains;
}

// The cork state as last set by a connect or a cork call; a disconnect leaves it as it was.
bool FakePulseAudio::StreamCorked() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().corked;
}

int FakePulseAudio::LiveStreams() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().liveStreams;
}

int FakePulseAudio::LiveConnections() const {
    std::lock_guard<std::mutex> lock(S().mutex);
    // A connection has a context and a loop, given up one after the other, so the larger count
    // keeps it live while either is left: no context and one loop still make 1.
    return std::max(S().liveContexts, S().liveLoops);
}

}  // namespace zem_test
