#include "native_clients.h"

#include "monitor_capture.h"
#include "fixtures/pipewire_stereo_stream.h"

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/utils/ringbuffer.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace zem_bench {

namespace {

// When the server or the callback found nothing to play, and when the host
// last pushed; written from the loop threads without locks. An underrun
// after the last push is the stream's end, so it does not count.
class UnderrunLog {
public:
    void Underrun() {
        const std::size_t at = count_.fetch_add(1);
        if (at < times_.size()) times_[at].store(MonotonicNs());
    }
    void Pushed() { lastPushNs_.store(MonotonicNs()); }
    long long BeforeLastPush() const {
        const std::size_t count = std::min(count_.load(), times_.size());
        long long underruns = 0;
        for (std::size_t i = 0; i < count; ++i) underruns += times_[i].load() < lastPushNs_.load();
        return underruns;
    }

private:
    std::array<std::atomic<std::int64_t>, 4096> times_{};
    std::atomic<std::size_t> count_{0};
    std::atomic<std::int64_t> lastPushNs_{0};
};

// ---- pulse_stream ------------------------------------------------------------

class PulseStreamPlayer : public NativePlayer {
public:
    bool Open(unsigned) override {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) return false;
        pa_threaded_mainloop_lock(loop_);
        const bool ready = Connect();
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    void Push(const Block& block) override {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_write(stream_, block.data(), block.size(), nullptr, 0, PA_SEEK_RELATIVE);
        // The latency now is when the frame after the block plays.
        pa_usec_t usec = 0;
        int negative = 0;
        const long long frames = static_cast<long long>(block.size() / kFrameBytes);
        if (pa_stream_get_latency(stream_, &usec, &negative) == 0) {
            const std::int64_t latencyNs = (negative ? -1 : 1) * static_cast<std::int64_t>(usec) * 1000;
            plays_.push_back({framesPushed_, MonotonicNs() + latencyNs - frames * 1000000000 / kRate});
        }
        pa_threaded_mainloop_unlock(loop_);
        framesPushed_ += frames;
        underruns_.Pushed();
    }

    std::int64_t PlaysAtNs(long long frame) const override {
        for (const PushPlays& push : plays_)
            if (push.firstFrame == frame) return push.playsAtNs;
        return -1;
    }
    long long OwnUnderruns() const override { return underruns_.BeforeLastPush(); }
    long long OwnFramesLost() const override { return 0; }  // libpulse keeps all a write gives it

    ~PulseStreamPlayer() override {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

private:
    // Under the loop's lock: the context and the stream, each ready.
    bool Connect() {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zem_bench pulse_stream");
        if (context_ == nullptr) return false;
        pa_context_set_state_callback(context_, &Signal, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
        for (pa_context_state_t state; (state = pa_context_get_state(context_)) != PA_CONTEXT_READY;) {
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kRate, 2};
        stream_ = pa_stream_new(context_, "zem_bench pulse_stream", &sampleFormat, nullptr);
        if (stream_ == nullptr) return false;
        pa_stream_set_state_callback(stream_, &Signal, loop_);
        pa_stream_set_underflow_callback(
            stream_, [](pa_stream*, void* log) { static_cast<UnderrunLog*>(log)->Underrun(); }, &underruns_);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &sampleFormat));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
        for (pa_stream_state_t state; (state = pa_stream_get_state(stream_)) != PA_STREAM_READY;) {
            if (!PA_STREAM_IS_GOOD(state)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }

    template <typename Object>
    static void Signal(Object*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    struct PushPlays {
        long long firstFrame;
        std::int64_t playsAtNs;
    };

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // the loop's lock
    pa_stream* stream_ = nullptr;    // the loop's lock
    std::vector<PushPlays> plays_;   // the host's thread
    long long framesPushed_ = 0;     // the host's thread
    UnderrunLog underruns_;
};

// ---- pipewire_stream ---------------------------------------------------------

class PipeWireStreamPlayer : public NativePlayer {
public:
    PipeWireStreamPlayer() { cycles_.reserve(kMaxCycles); }

    bool Open(unsigned) override {
        static std::once_flag initialised;
        std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
        loop_ = pw_thread_loop_new("zem-bench-pw", nullptr);
        if (loop_ == nullptr || pw_thread_loop_start(loop_) < 0) return false;
        pw_thread_loop_lock(loop_);
        const bool streaming = Connect();
        pw_thread_loop_unlock(loop_);
        // Streaming is said before the graph first runs the stream: until
        // then the host's blocks would pile up in the ring.
        const auto start = Clock::now();
        while (streaming && !processed_.load() && SecondsSince(start) < 2) usleep(1000);
        return streaming && processed_.load();
    }

    // Into the ring; what does not fit is dropped.
    void Push(const Block& block) override {
        std::uint32_t index;
        const std::int32_t filled = spa_ringbuffer_get_write_index(&ring_, &index);
        const std::size_t room = kRingBytes - static_cast<std::size_t>(filled);
        const std::size_t bytes = std::min(block.size(), room);
        spa_ringbuffer_write_data(&ring_, ringData_.data(), kRingBytes, index % kRingBytes, block.data(),
                                  static_cast<std::uint32_t>(bytes));
        spa_ringbuffer_write_update(&ring_, static_cast<std::int32_t>(index + bytes));
        framesDropped_ += static_cast<long long>((block.size() - bytes) / kFrameBytes);
        underruns_.Pushed();
    }

    std::int64_t PlaysAtNs(long long frame) const override {
        const std::size_t known = cycleCount_.load();
        for (std::size_t i = 0; i < known; ++i) {
            const Cycle& cycle = cycles_[i];
            if (frame >= cycle.firstFrame && frame < cycle.firstFrame + cycle.frames)
                return cycle.playsAtNs + (frame - cycle.firstFrame) * 1000000000 / kRate;
        }
        return -1;
    }
    long long OwnUnderruns() const override { return underruns_.BeforeLastPush(); }
    long long OwnFramesLost() const override { return framesDropped_; }

    ~PipeWireStreamPlayer() override {
        if (loop_ == nullptr) return;
        pw_thread_loop_lock(loop_);
        if (stream_) pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }

private:
    static constexpr std::size_t kRingBytes = 1 << 18;  // 1.4 s
    static constexpr std::size_t kMaxCycles = 1 << 14;  // 87 s of 256-frame cycles

    // Under the loop's lock: the stream, connected and streaming, so that
    // the host's first block is not held in the ring while the stream is
    // linked (which would add the wait to every later block's latency).
    bool Connect() {
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.state_changed = [](void* self, pw_stream_state, pw_stream_state, const char*) {
            pw_thread_loop_signal(static_cast<PipeWireStreamPlayer*>(self)->loop_, false);
        };
        events_.process = [](void* self) { static_cast<PipeWireStreamPlayer*>(self)->Process(); };
        stream_ =
            pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "zem_bench pipewire_stream", props, &events_, this);
        if (stream_ == nullptr) return false;
        if (zem_test::ConnectStereoS16(stream_, PW_DIRECTION_OUTPUT, kRate) < 0) return false;
        for (;;) {
            const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
            if (state == PW_STREAM_STATE_STREAMING) return true;
            if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) return false;
            if (pw_thread_loop_timed_wait(loop_, 5) != 0) return false;
        }
    }

    // On PipeWire's data thread, once a cycle: the ring's frames, then
    // silence; and when the cycle's first frame plays.
    void Process() {
        processed_.store(true);
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (buffer == nullptr) return;
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr) return;
        std::uint32_t frames = data.maxsize / kFrameBytes;
        if (buffer->requested) frames = std::min(frames, static_cast<std::uint32_t>(buffer->requested));
        std::uint32_t index;
        const std::int32_t filled = spa_ringbuffer_get_read_index(&ring_, &index);
        const std::uint32_t taken = std::min(frames, static_cast<std::uint32_t>(std::max(filled, 0)) / kFrameBytes);
        auto* out = static_cast<std::uint8_t*>(data.data);
        spa_ringbuffer_read_data(&ring_, ringData_.data(), kRingBytes, index % kRingBytes, out, taken * kFrameBytes);
        spa_ringbuffer_read_update(&ring_, static_cast<std::int32_t>(index + taken * kFrameBytes));
        std::memset(out + taken * kFrameBytes, 0, (frames - taken) * kFrameBytes);
        if (fed_ && taken < frames) underruns_.Underrun();
        fed_ = fed_ || taken > 0;
        // What is queued before this buffer plays first, after the delay.
        pw_time time{};
        if (taken > 0 && pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom > 0 &&
            cycleCount_.load() < kMaxCycles) {
            const std::int64_t ticks = time.delay + static_cast<std::int64_t>(time.queued);
            const std::int64_t playsAt =
                time.now + ticks * 1000000000 * time.rate.num / time.rate.denom + time.buffered * 1000000000 / kRate;
            cycles_.push_back({static_cast<long long>(index / kFrameBytes), taken, playsAt});
            cycleCount_.store(cycles_.size());
        }
        data.chunk->offset = 0;
        data.chunk->stride = kFrameBytes;
        data.chunk->size = frames * kFrameBytes;
        buffer->size = frames;  // pw_time's queued counts frames
        pw_stream_queue_buffer(stream_, buffer);
    }

    struct Cycle {
        long long firstFrame;  // the stream's frame that opens the cycle's buffer
        long long frames;      // of the ring's in it
        std::int64_t playsAtNs;
    };

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;  // the loop's lock
    pw_stream_events events_{};
    spa_ringbuffer ring_ = SPA_RINGBUFFER_INIT();  // the host writes, the data thread reads
    std::vector<std::uint8_t> ringData_ = std::vector<std::uint8_t>(kRingBytes);
    bool fed_ = false;                        // the data thread
    std::atomic<bool> processed_{false};      // the data thread has run the stream once
    std::vector<Cycle> cycles_;               // the data thread appends (reserved), PlaysAtNs reads the first count
    std::atomic<std::size_t> cycleCount_{0};  // published after each append
    long long framesDropped_ = 0;             // the host's thread
    UnderrunLog underruns_;
};

}  // namespace

std::unique_ptr<Player> MakePulseStreamPlayer() { return std::make_unique<PulseStreamPlayer>(); }
std::unique_ptr<Player> MakePipeWireStreamPlayer() { return std::make_unique<PipeWireStreamPlayer>(); }

}  // namespace zem_bench
