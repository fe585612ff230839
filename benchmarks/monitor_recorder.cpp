// zem_monitor_capture FILE: records the monitor of the run's null sink
// (zem_null) into FILE, as monitor_capture.h describes, until SIGINT. It
// prints "recording" on stdout once the first chunk is in. The server is
// the one ZEM_SOUND_SERVER names (PulseAudio or PipeWire).
//
// What it records is kept in memory, on the server library's thread, and
// written out at the end, so that the file costs the capture nothing while
// the benchmark plays. It asks for no shorter latency than the players do
// (a capture stream's request lowers the sink's, and so every player's).
#include "monitor_capture.h"
#include "fixtures/pipewire_stereo_stream.h"

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using zem_bench::ChunkHeader;
using zem_bench::MonotonicNs;

constexpr const char* kSink = "zem_null";
constexpr std::size_t kMaxFrames = 48000 * 120;  // two minutes, at most

// The chunks recorded so far; appended on one thread, written after the
// server's loop has stopped.
class Chunks {
public:
    Chunks() {
        samples_.reserve(kMaxFrames);
        headers_.reserve(kMaxFrames / 64);
    }
    // Stereo S16 frames (null: a hole, silence); keeps the left channel.
    void Add(std::int64_t heardNs, const std::int16_t* stereo, std::size_t frames, unsigned rate) {
        if (samples_.size() + frames > samples_.capacity() || headers_.size() == headers_.capacity()) return;
        headers_.push_back({heardNs, static_cast<std::uint32_t>(frames), rate});
        for (std::size_t f = 0; f < frames; ++f) samples_.push_back(stereo ? stereo[2 * f] : 0);
        started_.store(true);
    }
    bool Started() const { return started_.load(); }
    bool Write(const char* path) const {
        std::FILE* out = std::fopen(path, "wb");
        if (out == nullptr) return false;
        std::size_t at = 0;
        for (const ChunkHeader& header : headers_) {
            std::fwrite(&header, sizeof header, 1, out);
            std::fwrite(&samples_[at], sizeof(std::int16_t), header.frames, out);
            at += header.frames;
        }
        return std::fclose(out) == 0;
    }

private:
    std::vector<ChunkHeader> headers_;
    std::vector<std::int16_t> samples_;
    std::atomic<bool> started_{false};
};

void SayRecording() {
    std::printf("recording\n");
    std::fflush(stdout);
}

// ---- PulseAudio: a record stream on the sink's monitor --------------------------

struct PulseRecorder {
    Chunks* chunks;
    pa_mainloop* loop;
    unsigned rate = 0;
    bool said = false;

    static void OnRead(pa_stream* stream, size_t, void* self) {
        auto* recorder = static_cast<PulseRecorder*>(self);
        if (recorder->rate == 0) return;  // not ready yet
        const void* data;
        size_t bytes;
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // The latency is that of the next frame to read: this chunk's first.
            pa_usec_t usec = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &usec, &negative) == 0) {
                const std::int64_t latencyNs = (negative ? -1 : 1) * static_cast<std::int64_t>(usec) * 1000;
                recorder->chunks->Add(MonotonicNs() - latencyNs, static_cast<const std::int16_t*>(data), bytes / 4,
                                      recorder->rate);
            }
            pa_stream_drop(stream);
        }
        if (!recorder->said && recorder->chunks->Started()) {
            SayRecording();
            recorder->said = true;
        }
    }
};

int RecordPulse(Chunks& chunks) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    pa_signal_init(api);
    pa_signal_new(
        SIGINT, [](pa_mainloop_api* api, pa_signal_event*, int, void*) { api->quit(api, 0); }, nullptr);
    pa_context* context = pa_context_new(api, "zem_bench monitor capture");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return 1;
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, nullptr) < 0) return 1;
    }
    // The sink's own rate (FIX_RATE): nothing resampled on the way.
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 48000, 2};
    pa_stream* stream = pa_stream_new(context, "zem_bench monitor capture", &sampleFormat, nullptr);
    PulseRecorder recorder{&chunks, loop};
    pa_stream_set_read_callback(stream, &PulseRecorder::OnRead, &recorder);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    const std::string monitor = std::string(kSink) + ".monitor";
    if (pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) < 0) return 1;
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_mainloop_iterate(loop, 1, nullptr) < 0) return 1;
    }
    recorder.rate = pa_stream_get_sample_spec(stream)->rate;
    int result = 0;
    pa_mainloop_run(loop, &result);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return 0;
}

// ---- PipeWire: a capture stream of the sink's output ----------------------------

constexpr unsigned kPipeWireRate = 48000;  // the graph's rate: nothing resampled

struct PipeWireRecorder {
    Chunks* chunks;
    pw_stream* stream = nullptr;

    // On the data thread, in the cycle. A follower reads the driver's
    // output (the sink's monitor) as the driver left it at the end of the
    // cycle before: the buffer holds what the sink played one cycle, the
    // buffer's own length, before this one began, and the capture's delay
    // before that.
    static void OnProcess(void* self) {
        auto* recorder = static_cast<PipeWireRecorder*>(self);
        pw_time time{};
        const bool timed = pw_stream_get_time_n(recorder->stream, &time, sizeof time) == 0 && time.rate.denom > 0;
        pw_buffer* buffer = pw_stream_dequeue_buffer(recorder->stream);
        if (buffer == nullptr) return;
        const spa_data& data = buffer->buffer->datas[0];
        if (timed && data.data != nullptr) {
            const std::int64_t delayNs = time.delay * 1000000000 * time.rate.num / time.rate.denom;
            const std::int64_t cycleNs = static_cast<std::int64_t>(data.chunk->size / 4) * 1000000000 / kPipeWireRate;
            recorder->chunks->Add(
                time.now - delayNs - cycleNs,
                reinterpret_cast<const std::int16_t*>(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset),
                data.chunk->size / 4, kPipeWireRate);
        }
        pw_stream_queue_buffer(recorder->stream, buffer);
    }
};

int RecordPipeWire(Chunks& chunks) {
    pw_init(nullptr, nullptr);
    pw_main_loop* main = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(main);
    pw_loop_add_signal(
        loop, SIGINT, [](void* main, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(main)); }, main);
    // Says "recording" from the main loop once the data thread has a chunk.
    bool said = false;
    struct Ready {
        Chunks* chunks;
        bool* said;
    } ready{&chunks, &said};
    spa_source* timer = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
            auto* ready = static_cast<Ready*>(data);
            if (*ready->said || !ready->chunks->Started()) return;
            SayRecording();
            *ready->said = true;
        },
        &ready);
    timespec tick{0, 10000000};
    pw_loop_update_timer(loop, timer, &tick, &tick, false);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                             PW_KEY_TARGET_OBJECT, kSink, PW_KEY_NODE_LATENCY, "1024/48000", nullptr);
    PipeWireRecorder recorder{&chunks};
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = &PipeWireRecorder::OnProcess;
    recorder.stream = pw_stream_new_simple(loop, "zem_bench monitor capture", props, &events, &recorder);
    if (zem_test::ConnectStereoS16(recorder.stream, PW_DIRECTION_INPUT, kPipeWireRate) < 0) return 1;
    pw_main_loop_run(main);
    pw_stream_destroy(recorder.stream);
    pw_main_loop_destroy(main);
    pw_deinit();
    return 0;
}

// Off the core that benchmarks/squeeze.sh shares with busy loops: the
// capture must not starve with the player it records.
void LeaveSqueezedCore() {
    const char* squeezed = std::getenv("ZEM_SQUEEZED_CORE");
    if (squeezed == nullptr) return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long core = 0; core < online; ++core)
        if (core != std::atol(squeezed)) CPU_SET(core, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zem_monitor_capture FILE\n");
        return 2;
    }
    LeaveSqueezedCore();
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    static Chunks chunks;
    int status = 2;
    if (server && std::strcmp(server, "PulseAudio") == 0) status = RecordPulse(chunks);
    else if (server && std::strcmp(server, "PipeWire") == 0) status = RecordPipeWire(chunks);
    else std::fprintf(stderr, "zem_monitor_capture: ZEM_SOUND_SERVER names no server it records\n");
    if (status == 0 && !chunks.Write(argv[1])) status = 1;
    return status;
}
