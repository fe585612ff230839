/*
 * Stands in for a PipeWire server behind the table of libpipewire calls: the free functions
 * replace table entries, cast the opaque handles to records of the fake's own and work on one
 * shared State reached through g_state. A connection's data thread runs Cycle from a timer, which
 * takes queued buffers and asks the process callback for more, while messages for listeners wait
 * in a queue that RunMainEvents empties on the connection's own loop. The state's mutex guards the
 * records and is let go around listener and process callbacks, because these come back into the
 * replaced calls, which lock it. Destroy calls mark a record dead instead of freeing it, so an
 * event still waiting can look at it and do nothing. A stream is served once it is connected with
 * a format and active.
 */
#include "fakes/fake_pipewire.h"

#include <spa/param/audio/format-utils.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zem_test {

namespace {

using zem_platform::LibpipewireCalls;
using zem_platform::PipeWireCalls;

// The room in a buffer, told to the path as maxsize. At 8 bytes a frame (two channels of 32 bits)
// it holds 8192 frames, which is 16 cycles of the default 512.
constexpr std::uint32_t kBufferBytes = 65536;

// The steady clock as a plain count of nanoseconds, the form in which pw_time carries the start of
// a cycle.
std::int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A buffer in the layers libpipewire hands out, with its memory behind them. NewStream points the
// layers at one another once, and the stream's queues hold its address, so a Buffer must not be
// moved or copied after that.
struct Buffer {
    pw_buffer pw{};
    spa_buffer spa{};
    spa_data data{};
    spa_chunk chunk{};
    std::vector<char> memory = std::vector<char>(kBufferBytes);
};

// A buffer a cycle took, kept for FramesPlayedBy. The size comes from pw_buffer.size and is read
// as frames, not bytes.
struct Popped {
    std::int64_t ns;  // when its cycle began
    std::uint64_t size;
};

struct Context;

// The record behind a pw_core handle. A listener is its table of callbacks and the data pointer to
// call them with.
struct Core {
    Context* context;
    std::vector<std::pair<const pw_core_events*, void*>> listeners;
    bool alive = true;
};

// The record behind a pw_stream handle. A buffer goes round from free to the path (Dequeue), to
// queued (Queue), to inCycle (RunCycle) and back to free one cycle later. There are two of them,
// so a path that holds on to both stops its own supply.
struct Stream {
    Core* core;
    const pw_stream_events* events = nullptr;
    void* data = nullptr;
    Buffer buffers[2];
    std::deque<Buffer*> free, queued;
    Buffer* inCycle = nullptr;  // taken in the last cycle
    bool alive = true, connected = false, active = false, draining = false, drainedAfterLast = false;
    std::uint32_t flags = 0;
    unsigned rate = 48000;
    unsigned quantum = 512;  // frames a cycle, as the stream's node.latency asks
    // queuedFrames and takenFrames are running totals, though a flush takes its buffers' frames
    // out of the first again. reportedTaken is takenFrames as of the last finished cycle, the
    // value GetTime works with.
    std::uint64_t queuedFrames = 0, takenFrames = 0, reportedTaken = 0, ticks = 0;
    // The start of the cycle last run; 0 means none has run yet, and GetTime then reports nothing.
    std::int64_t reportedNs = 0;
    std::int64_t missedSinceNs = 0;  // the first cycle a stall kept from it, while a catch-up is owed
    std::vector<Popped> popped;
    std::string taken;
};

// A graph cycle of the stream's quantum at its rate.
std::int64_t CycleNs(const Stream& stream) { return std::int64_t{stream.quantum} * 1000000000 / stream.rate; }

// The record behind a pw_context handle, with a data loop and thread of its own. mainFd is an
// eventfd watched by the path's loop, and it is what wakes that loop for mainEvents.
struct Context {
    pw_loop* mainLoop;
    int mainFd = -1;
    spa_source* mainSource = nullptr;
    std::deque<std::function<void()>> mainEvents;  // the state's lock
    pw_loop* dataLoop = nullptr;
    spa_source* cycle = nullptr;
    std::thread dataThread;
    std::atomic<bool> running{true};
    bool alive = true;
};

}  // namespace

// One mutex covers the replaced calls, the data threads and the test's questions. The three
// vectors own the records and let none go, so a pointer caught by an event outlives the handle's
// destroy call.
struct FakePipeWire::State {
    Settings settings;
    mutable std::mutex mutex;
    OpenFault fault = OpenFault::None;
    bool stalled = false;
    std::vector<unsigned> quantaAsked;  // by the streams' node.latency, in order
    bool down = false;
    int drains = 0;
    int processCalls = 0;
    std::uint32_t lastFlags = 0;
    std::vector<std::unique_ptr<Context>> contexts;
    std::vector<std::unique_ptr<Core>> cores;
    std::vector<std::unique_ptr<Stream>> streams;
    Stream* current = nullptr;  // the last stream made
    // Connections' loops made and not yet destroyed: a connection's first
    // part made and its last given up, after its last call of the table.
    int liveLoops = 0;

    // Runs on the connection's loop, as the server's messages are.
    void PostToMain(Context* context, std::function<void()> event) {
        // The caller holds the state's lock, which guards this queue.
        context->mainEvents.push_back(std::move(event));
        const std::uint64_t one = 1;
        // Adds to the eventfd's count, which makes it readable. Several posts before the loop
        // wakes add up to one wake, and that wake takes the whole queue.
        [[maybe_unused]] const ssize_t written = write(context->mainFd, &one, sizeof one);
    }

    // The core is looked at when the event runs, not when it is posted, so a core disconnected in
    // between hears nothing. The listeners are copied under the lock and called without it.
    void TellCore(Core* core, std::function<void(const pw_core_events*, void*)> tell) {
        PostToMain(core->context, [this, core, tell] {
            std::vector<std::pair<const pw_core_events*, void*>> listeners;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!core->alive) return;
                listeners = core->listeners;
            }
            for (const auto& listener : listeners) tell(listener.first, listener.second);
        });
    }

    // Works as TellCore does, for the stream's single listener: the table and data set when the
    // event runs are the ones used.
    void TellStream(Stream* stream, std::function<void(const pw_stream_events*, void*)> tell) {
        PostToMain(stream->core->context, [this, stream, tell] {
            const pw_stream_events* events;
            void* data;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!stream->alive || stream->events == nullptr) return;
                events = stream->events;
                data = stream->data;
            }
            tell(events, data);
        });
    }

    // The old state is given as STREAMING whatever came before, so the new state is what a
    // listener can go by.
    void TellState(Stream* stream, pw_stream_state state) {
        TellStream(stream, [state](const pw_stream_events* events, void* data) {
            if (events->state_changed) events->state_changed(data, PW_STREAM_STATE_STREAMING, state, nullptr);
        });
    }

    // A graph cycle, on the data thread.
    void Cycle(Context* context) {
        // A unique_lock, handed down to RunCycle, which has to let it go while the process
        // callback runs.
        std::unique_lock<std::mutex> lock(mutex);
        // By index: a stream may be made while the lock is let go.
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // The vector holds pointers to streams, so this one stays good even if the vector
            // grows in the meantime.
            Stream* stream = streams[i].get();
            // A connection's timer serves its own streams; those of other contexts have their own.
            if (stream->core->context != context || !stream->alive || !stream->connected || !stream->active) continue;
            const std::int64_t now = Nanoseconds(Clock::now());
            if (stalled) {
                // The first missed cycle is enough to remember, since the later ones follow from
                // it by the period. Without catchesUp the missed cycles are just skipped and ticks
                // stands still through the stall.
                if (settings.catchesUp && stream->missedSinceNs == 0) stream->missedSinceNs = now;
                continue;
            }
            // The cycles missed, each at the time it was due, back to back;
            // the sink, busy with them, drops the next one too.
            const std::int64_t period = CycleNs(*stream);
            // For example, 512 frames at 48000 give a period of 10666666 ns. If the first cycle
            // was missed at T and the stall is over at T + 32 ms, the loop runs the cycles due at
            // T, T + 10.7 and T + 21.3 ms as lost, then the one at now follows, lost too because
            // caughtUp is set.
            bool caughtUp = false;
            for (std::int64_t due = stream->missedSinceNs; due != 0 && due + period <= now && stream->alive;
                 due += period) {
                RunCycle(lock, stream, due, true);
                caughtUp = true;
            }
            stream->missedSinceNs = 0;
            // Looked at again because the lock was free during a catch-up cycle's callback, and
            // the stream may have been destroyed then.
            if (stream->alive) RunCycle(lock, stream, now, caughtUp);
        }
    }

    // One cycle of a stream that began at ns; lost: what it takes no sink
    // plays.
    void RunCycle(std::unique_lock<std::mutex>& lock, Stream* stream, std::int64_t ns, bool lost) {
        // The buffer taken a cycle ago becomes free here, not when it was taken, so the path
        // cannot refill it during the cycle that reads it.
        if (stream->inCycle != nullptr) stream->free.push_back(stream->inCycle);
        stream->inCycle = nullptr;
        // The stream's time report tells of the cycle from its start on.
        stream->reportedNs = ns;
        // The stream is asked for the cycle's frames, at once, while it
        // has a buffer to fill: one dequeued and never queued again is
        // gone for good, as on a real server.
        if (stream->queued.empty() && !stream->draining && !stream->free.empty()) {
            // The listener is read under the lock and called without it: the callback comes back
            // through Dequeue, Queue and GetTime, and the mutex is not recursive.
            const pw_stream_events* events = stream->events;
            void* data = stream->data;
            ++processCalls;
            lock.unlock();
            if (events != nullptr && events->process) events->process(data);
            lock.lock();
            // Destroyed while the lock was free; its queues and counts are left as they are.
            if (!stream->alive) return;
        }
        if (!stream->queued.empty()) {
            Buffer* buffer = stream->queued.front();
            stream->queued.pop_front();
            stream->inCycle = buffer;
            // A lost cycle's bytes stay out of taken, yet its frames go into popped and
            // takenFrames, so the counts and the time reports move on as if it had played.
            if (!lost) stream->taken.append(buffer->memory.data(), buffer->chunk.size);
            stream->popped.push_back({ns, buffer->pw.size});
            stream->takenFrames += buffer->pw.size;
            stream->drainedAfterLast = false;
        } else if (stream->draining && settings.endsDrains) {
            // The drain ends in a cycle that finds nothing queued, not in the one that takes the
            // last buffer. With two buffers waiting, cycles 1 and 2 take them and cycle 3 says
            // drained.
            stream->drainedAfterLast = true;
            TellStream(stream, [](const pw_stream_events* events, void* data) {
                if (events->drained) events->drained(data);
            });
        }
        // Counted at the end, so a GetTime made inside the process callback sees this cycle's
        // start together with the ticks and taken frames from before it.
        stream->ticks += stream->quantum;
        stream->reportedTaken = stream->takenFrames;
    }
};

namespace {

// The state of the fake made last. The table's calls are plain functions with no pointer to a
// fake, so this is how they find their server.
FakePipeWire::State* g_state = nullptr;

// A handle is the address of the fake's record under libpipewire's type, so these must not be
// given a handle made by libpipewire itself.
Context* ContextOf(pw_context* context) { return reinterpret_cast<Context*>(context); }
Core* CoreOf(pw_core* core) { return reinterpret_cast<Core*>(core); }
Stream* StreamOf(pw_stream* stream) { return reinterpret_cast<Stream*>(stream); }

// Called by the connection's loop when mainFd turns readable.
void RunMainEvents(Context* context) {
    std::uint64_t count;
    // The count is emptied before the queue is looked at, so an event posted later makes the
    // descriptor readable again and no wake is lost. The descriptor does not block, so the read
    // after the last count fails and ends the loop.
    while (read(context->mainFd, &count, sizeof count) > 0) {
    }
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard<std::mutex> lock(g_state->mutex);
            if (context->mainEvents.empty()) return;
            // Events are taken one at a time and run without the lock, since they lock it
            // themselves. One that posts another event has it run in this same pass.
            event = std::move(context->mainEvents.front());
            context->mainEvents.pop_front();
        }
        event();
    }
}

// Makes a real loop, on which the path can put its own sources. A failed one is not counted, as
// the comparison then adds 0.
pw_loop* NewLoop(const spa_dict* props) {
    if (g_state->fault == FakePipeWire::OpenFault::Loop) return nullptr;
    pw_loop* loop = LibpipewireCalls()->loop_new(props);
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->liveLoops += loop != nullptr;
    return loop;
}

// The count goes down after the loop is gone, so a test that sees no live connection knows the
// loop has been destroyed.
void DestroyLoop(pw_loop* loop) {
    LibpipewireCalls()->loop_destroy(loop);
    std::lock_guard<std::mutex> lock(g_state->mutex);
    --g_state->liveLoops;
}

// Sets up both sides of a connection: the source that brings messages to the path's loop, and a
// second loop with its own thread for the graph.
pw_context* NewContext(pw_loop* loop, pw_properties*, std::size_t) {
    if (g_state->fault == FakePipeWire::OpenFault::Context) return nullptr;
    auto owned = std::make_unique<Context>();
    Context* context = owned.get();
    context->mainLoop = loop;
    context->mainFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The false keeps the loop from closing mainFd with the source; DestroyContext closes it.
    context->mainSource = pw_loop_add_io(
        loop, context->mainFd, SPA_IO_IN, false,
        [](void* data, int, std::uint32_t) { RunMainEvents(static_cast<Context*>(data)); }, context);
    context->dataLoop = LibpipewireCalls()->loop_new(nullptr);
    // The timer is made unarmed. RunCycles sets it going when a stream connects, so a connection
    // without a stream runs no cycles.
    context->cycle = pw_loop_add_timer(
        context->dataLoop, [](void* data, std::uint64_t) { g_state->Cycle(static_cast<Context*>(data)); }, context);
    context->dataThread = std::thread([context] {
        // The loop is entered and left on the thread that iterates it. The timeout of 10 ms bounds
        // how long DestroyContext waits for an idle loop to see that running is false.
        pw_loop_enter(context->dataLoop);
        while (context->running) pw_loop_iterate(context->dataLoop, 10);
        pw_loop_leave(context->dataLoop);
    });
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->contexts.push_back(std::move(owned));
    return reinterpret_cast<pw_context*>(context);
}

// The data thread is joined first, so no cycle can run while its timer and loop are taken apart.
// The state's lock must not be held by the caller, as a cycle under way needs it to finish.
void DestroyContext(pw_context* handle) {
    Context* context = ContextOf(handle);
    context->running = false;
    context->dataThread.join();
    pw_loop_destroy_source(context->dataLoop, context->cycle);
    LibpipewireCalls()->loop_destroy(context->dataLoop);
    // The source goes before its descriptor is closed, so the loop does not watch a closed one.
    // This needs the path's loop to exist still: the context is destroyed before the loop.
    pw_loop_destroy_source(context->mainLoop, context->mainSource);
    close(context->mainFd);
    std::lock_guard<std::mutex> lock(g_state->mutex);
    context->mainEvents.clear();
    context->alive = false;
}

// Gives null, as a failed connect does, for the Core fault and from Kill until Revive.
pw_core* Connect(pw_context* handle, pw_properties*, std::size_t) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (g_state->fault == FakePipeWire::OpenFault::Core || g_state->down) return nullptr;
    g_state->cores.push_back(std::make_unique<Core>());
    g_state->cores.back()->context = ContextOf(handle);
    return reinterpret_cast<pw_core*>(g_state->cores.back().get());
}

// An answer or error already posted for this core is dropped when its event finds alive false.
int Disconnect(pw_core* handle) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    CoreOf(handle)->alive = false;
    CoreOf(handle)->listeners.clear();
    return 0;
}

// The hook is left untouched; a listener stays until Disconnect clears the list, so its data must
// live that long.
int AddCoreListener(pw_core* handle, spa_hook*, const pw_core_events* events, void* data) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    CoreOf(handle)->listeners.emplace_back(events, data);
    return 0;
}

// Returns the number that done will carry, so the path can match the two: a sync with 0 returns 1
// and is answered with 1. Under the Answer fault or a stall the number is returned but no done is
// posted, then or later, which leaves the path to its own time limit.
int Sync(pw_core* handle, int seq) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    Core* core = CoreOf(handle);
    const int answered = seq + 1;
    if (g_state->fault == FakePipeWire::OpenFault::ServerGoneAtAnswer) {
        g_state->TellCore(core, [answered](const pw_core_events* events, void* data) {
            if (events->error) events->error(data, PW_ID_CORE, answered, -EPIPE, "connection error");
        });
    } else if (g_state->fault != FakePipeWire::OpenFault::Answer && !g_state->stalled) {
        g_state->TellCore(core, [answered](const pw_core_events* events, void* data) {
            if (events->done) events->done(data, PW_ID_CORE, answered);
        });
    }
    return answered;
}

// The data loop's handle is the context's address under another type, which LoopOfDataLoop turns
// back.
pw_data_loop* DataLoopOf(pw_context* handle) { return reinterpret_cast<pw_data_loop*>(handle); }
pw_loop* LoopOfDataLoop(pw_data_loop* handle) { return ContextOf(reinterpret_cast<pw_context*>(handle))->dataLoop; }

// The context, the connection and the stream ignore their properties, so the address of one static
// byte will do as a handle that is not null. A stream's node.latency counts when it comes through
// UpdateProperties.
pw_properties* NewProperties(const char*, ...) {
    static char properties;
    return reinterpret_cast<pw_properties*>(&properties);
}

// The new stream becomes current at once, so the test's questions about taken bytes, played frames
// and drains turn to it from here on.
pw_stream* NewStream(pw_core* core, const char*, pw_properties*) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (g_state->fault == FakePipeWire::OpenFault::Stream) return nullptr;
    g_state->streams.push_back(std::make_unique<Stream>());
    Stream* stream = g_state->streams.back().get();
    stream->core = CoreOf(core);
    stream->quantum = g_state->settings.quantum;
    for (Buffer& buffer : stream->buffers) {
        buffer.pw.buffer = &buffer.spa;
        // Queue finds the Buffer again through user_data, so the path must leave that field alone.
        buffer.pw.user_data = &buffer;
        buffer.spa.n_datas = 1;
        buffer.spa.datas = &buffer.data;
        buffer.data.maxsize = kBufferBytes;
        buffer.data.data = buffer.memory.data();
        buffer.data.chunk = &buffer.chunk;
        stream->free.push_back(&buffer);
    }
    g_state->current = stream;
    return reinterpret_cast<pw_stream*>(stream);
}

// A second listener replaces the first.
void AddStreamListener(pw_stream* handle, spa_hook*, const pw_stream_events* events, void* data) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    StreamOf(handle)->events = events;
    StreamOf(handle)->data = data;
}

// Graph cycles of the stream's quantum at its rate, from now on.
void RunCycles(Stream* stream) {
    const std::int64_t period = CycleNs(*stream);
    // The first cycle comes after 1 ns, because a value of zero would disarm the timer. A context
    // has one timer, so the stream connected or changed last sets the pace for the others on the
    // same connection.
    timespec value{0, 1}, interval{static_cast<time_t>(period / 1000000000), static_cast<long>(period % 1000000000)};
    pw_loop_update_timer(stream->core->context->dataLoop, stream->core->context->cycle, &value, &interval, false);
}

int ConnectStream(pw_stream* handle, pw_direction, std::uint32_t, pw_stream_flags flags, const spa_pod** params,
                  std::uint32_t) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (g_state->fault == FakePipeWire::OpenFault::Connect) return -EIO;
    if (g_state->fault == FakePipeWire::OpenFault::ConnectFormat) return -EINVAL;
    Stream* stream = StreamOf(handle);
    spa_audio_info_raw info{};
    // The first parameter must parse as a raw audio format with a rate: CycleNs divides by it.
    if (spa_format_audio_raw_parse(params[0], &info) < 0 || info.rate == 0) return -EINVAL;
    stream->rate = info.rate;
    stream->flags = flags;
    stream->connected = true;
    // A stream connected inactive is passed over by the cycles until SetActive turns it on.
    stream->active = (flags & PW_STREAM_FLAG_INACTIVE) == 0;
    g_state->lastFlags = flags;
    RunCycles(stream);
    // Goes through the connection's queue, so the path's callback does not run inside this call.
    g_state->TellState(stream, PW_STREAM_STATE_PAUSED);
    return 0;
}

// Looks at node.latency, a fraction of frames over a rate, and turns it into frames at the
// stream's own rate: 256/48000 on a stream of 96000 gives 512.
int UpdateProperties(pw_stream* handle, const spa_dict* properties) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    Stream* stream = StreamOf(handle);
    const char* latency = spa_dict_lookup(properties, PW_KEY_NODE_LATENCY);
    unsigned frames = 0, rate = 0;
    // A missing or malformed value, or a zero in either part, leaves the cycle as it was and is
    // not recorded.
    if (latency == nullptr || std::sscanf(latency, "%u/%u", &frames, &rate) != 2 || frames == 0 || rate == 0) return 0;
    // Multiplied in 64 bits: 65536 frames times 96000 would not fit in 32.
    stream->quantum = static_cast<unsigned>(std::uint64_t{frames} * stream->rate / rate);
    g_state->quantaAsked.push_back(stream->quantum);
    if (stream->connected) RunCycles(stream);
    return 0;
}

// Counts from the next cycle on. The timer keeps running for an inactive stream, and its queued
// buffers stay queued.
int SetActive(pw_stream* handle, bool active) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    StreamOf(handle)->active = active;
    return 0;
}

// Null when both buffers are away, be it queued, in the cycle or with the path. requested tells
// the path how many frames a cycle takes.
pw_buffer* Dequeue(pw_stream* handle) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    Stream* stream = StreamOf(handle);
    if (stream->free.empty()) return nullptr;
    Buffer* buffer = stream->free.front();
    stream->free.pop_front();
    buffer->pw.requested = stream->quantum;
    return &buffer->pw;
}

// The path sets pw_buffer.size in frames and the chunk's size in bytes; RunCycle reads the bytes
// by the second and counts by the first.
int Queue(pw_stream* handle, pw_buffer* pw) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    Stream* stream = StreamOf(handle);
    auto* buffer = static_cast<Buffer*>(pw->user_data);
    stream->queued.push_back(buffer);
    stream->queuedFrames += pw->size;
    return 0;
}

// Before the first cycle the report is all zero, so now being 0 means there is no time yet. With a
// rate of 1 over the stream's, ticks and delay are frames.
int GetTime(pw_stream* handle, pw_time* time, std::size_t size) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    const Stream* stream = StreamOf(handle);
    pw_time report{};
    if (stream->reportedNs != 0) {
        report.now = stream->reportedNs;
        report.rate = spa_fraction{1, stream->rate};
        report.ticks = stream->ticks;
        report.delay = g_state->settings.delay;
        // Frames queued but not taken as of the last finished cycle: 1536 queued in total with
        // 1024 taken leaves 512.
        report.queued = stream->queuedFrames - stream->reportedTaken;
    }
    // Copies no more than the caller's own pw_time holds.
    std::memcpy(time, &report, std::min(size, sizeof report));
    return 0;
}

// A drain leaves the queue to run out over the next cycles; a plain flush ends the drain and
// empties the queue at once.
int Flush(pw_stream* handle, bool drain) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    Stream* stream = StreamOf(handle);
    if (drain) {
        stream->draining = true;
        ++g_state->drains;
        return 0;
    }
    stream->draining = false;
    // These frames will not be taken, so they leave the total; otherwise GetTime would report them
    // as queued for good. The buffer in the cycle is not touched.
    for (Buffer* buffer : stream->queued) stream->queuedFrames -= buffer->pw.size;
    stream->free.insert(stream->free.end(), stream->queued.begin(), stream->queued.end());
    stream->queued.clear();
    return 0;
}

// The process callback may be running at this moment on the data thread; RunCycle sees alive when
// it returns and goes no further.
void DestroyStream(pw_stream* handle) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    StreamOf(handle)->alive = false;
    StreamOf(handle)->active = false;
}

}  // namespace

FakePipeWire::FakePipeWire() : FakePipeWire(Settings{}) {}

FakePipeWire::FakePipeWire(Settings settings) {
    // Never destroyed: a path's thread left to finish alone may still call
    // into its server.
    static std::vector<std::unique_ptr<State>>* const states = new std::vector<std::unique_ptr<State>>;
    states->push_back(std::make_unique<State>());
    g_state = states->back().get();
    g_state->settings = settings;
    // The table is changed after g_state is set, so the first call to arrive finds its server.
    calls_.Replace(&PipeWireCalls::loop_new, &NewLoop)
        .Replace(&PipeWireCalls::loop_destroy, &DestroyLoop)
        .Replace(&PipeWireCalls::context_new, &NewContext)
        .Replace(&PipeWireCalls::context_destroy, &DestroyContext)
        .Replace(&PipeWireCalls::context_connect, &Connect)
        .Replace(&PipeWireCalls::context_get_data_loop, &DataLoopOf)
        .Replace(&PipeWireCalls::data_loop_get_loop, &LoopOfDataLoop)
        .Replace(&PipeWireCalls::core_disconnect, &Disconnect)
        .Replace(&PipeWireCalls::core_add_listener, &AddCoreListener)
        .Replace(&PipeWireCalls::core_sync, &Sync)
        .Replace(&PipeWireCalls::properties_new, &NewProperties)
        .Replace(&PipeWireCalls::stream_new, &NewStream)
        .Replace(&PipeWireCalls::stream_add_listener, &AddStreamListener)
        .Replace(&PipeWireCalls::stream_connect, &ConnectStream)
        .Replace(&PipeWireCalls::stream_set_active, &SetActive)
        .Replace(&PipeWireCalls::stream_update_properties, &UpdateProperties)
        .Replace(&PipeWireCalls::stream_dequeue_buffer, &Dequeue)
        .Replace(&PipeWireCalls::stream_queue_buffer, &Queue)
        .Replace(&PipeWireCalls::stream_get_time_n, &GetTime)
        .Replace(&PipeWireCalls::stream_flush, &Flush)
        .Replace(&PipeWireCalls::stream_destroy, &DestroyStream);
}

FakePipeWire::~FakePipeWire() = default;

// The fault holds for later opens too, until it is set back to None.
void FakePipeWire::FailOpen(OpenFault fault) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->fault = fault;
}

void FakePipeWire::Stall(bool stalled) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->stalled = stalled;
}

// Sets down first, so no new connection gets in, then posts the error to the cores and UNCONNECTED
// to their streams. Clearing connected stops the cycles at once, before the path has heard of it.
void FakePipeWire::Kill() {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->down = true;
    for (const auto& core : g_state->cores) {
        if (!core->alive) continue;
        g_state->TellCore(core.get(), [](const pw_core_events* events, void* data) {
            if (events->error) events->error(data, PW_ID_CORE, 0, -EPIPE, "connection error");
        });
    }
    for (const auto& stream : g_state->streams) {
        if (!stream->alive || !stream->connected) continue;
        stream->connected = false;
        g_state->TellState(stream.get(), PW_STREAM_STATE_UNCONNECTED);
    }
}

// What Kill broke stays broken; the path has to connect again.
void FakePipeWire::Revive() {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->down = false;
}

// The core stays alive and hears no error, which is how the path can tell this from Kill. The two
// states arrive in the order posted.
void FakePipeWire::DestroyNode() {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    for (const auto& stream : g_state->streams) {
        if (!stream->alive || !stream->connected) continue;
        stream->connected = false;
        g_state->TellState(stream.get(), PW_STREAM_STATE_PAUSED);
        g_state->TellState(stream.get(), PW_STREAM_STATE_UNCONNECTED);
    }
}

// Tells the state and changes nothing else: the cycles go on until the path gives the stream up.
void FakePipeWire::FailStream() {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    for (const auto& stream : g_state->streams)
        if (stream->alive) g_state->TellState(stream.get(), PW_STREAM_STATE_ERROR);
}

std::vector<unsigned> FakePipeWire::QuantaAsked() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->quantaAsked;
}

// Of the stream made last, so a reopened path starts from an empty string.
std::string FakePipeWire::Taken() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->current == nullptr ? std::string() : g_state->current->taken;
}

// Sums what each taken buffer has played by t. With a delay of 480 frames at 48000, a buffer taken
// at T begins to play at T + 10 ms, and by T + 15 ms it has played 240 frames.
std::uint64_t FakePipeWire::FramesPlayedBy(Clock::time_point t) const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    const Stream* stream = g_state->current;
    if (stream == nullptr) return 0;
    const std::int64_t ns = Nanoseconds(t);
    std::uint64_t played = 0;
    for (const Popped& buffer : stream->popped) {
        // The cycle's first frame plays the delay after the cycle began.
        const std::int64_t first = buffer.ns + g_state->settings.delay * 1000000000 / stream->rate;
        if (ns <= first) continue;
        // At 48000 this product stays within 64 bits for about 53 hours. The min below caps a
        // buffer at its own length once it has played out.
        const auto frames = static_cast<std::uint64_t>((ns - first) * std::int64_t{stream->rate} / 1000000000);
        played += std::min(frames, buffer.size);
    }
    return played;
}

bool FakePipeWire::DrainedAfterLastBuffer() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->current != nullptr && g_state->current->drainedAfterLast;
}

int FakePipeWire::Drains() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->drains;
}

int FakePipeWire::ProcessCalls() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->processCalls;
}

// Does not look at connected, so a stream whose server has died still counts as active until it is
// paused or destroyed.
bool FakePipeWire::StreamActive() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->current != nullptr && g_state->current->alive && g_state->current->active;
}

int FakePipeWire::LiveStreams() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    int live = 0;
    for (const auto& stream : g_state->streams) live += stream->alive;
    return live;
}

// Counts the loops NewLoop made; a context's data loop comes from libpipewire's call directly and
// is not among them.
int FakePipeWire::LiveConnections() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->liveLoops;
}

std::uint32_t FakePipeWire::StreamFlags() const {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    return g_state->lastFlags;
}

}  // namespace zem_test
