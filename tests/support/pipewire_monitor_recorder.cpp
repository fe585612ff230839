// zem_pipewire_monitor_recorder SINK [RATE]: records what a PipeWire sink
// plays, from its monitor, as raw stereo S16_LE at RATE (44100 Hz unless
// given) on stdout until SIGINT, as pw-record would;
// with_pipewire_null_sink.sh gives it as the tests' monitor recording
// (monitor_recording.h). At the graph's own rate nothing is resampled, so
// the recording holds what the sink played bit for bit.
//
// A capture stream that runs late (a starved machine) misses the monitor's
// output of a graph cycle, and records on without a gap: its recording
// looks like a sound that lost frames. So it says when that happened: a
// line, to the file that ZEM_MONITOR_MISSED names, for every cycle it did
// not record (the graph's position moved on by more than the cycle before
// had lasted).
#include "pipewire_stereo_stream.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kDefaultRate = 44100;

struct Recorder {
    pw_stream* stream = nullptr;
    std::FILE* missed = nullptr;                // null: nobody asked
    const spa_io_position* position = nullptr;  // the data thread's, while connected
    std::uint64_t nextPosition = 0;             // where the next cycle begins, by the last one
    bool started = false;

    // On the data thread, in the cycle.
    static void OnProcess(void* self) {
        auto* recorder = static_cast<Recorder*>(self);
        recorder->CheckCycle();
        pw_buffer* buffer = pw_stream_dequeue_buffer(recorder->stream);
        if (buffer == nullptr) return;
        const spa_data& data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.chunk->size > 0) {
            std::fwrite(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, 1, data.chunk->size, stdout);
            std::fflush(stdout);
        }
        pw_stream_queue_buffer(recorder->stream, buffer);
    }

    static void OnIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t) {
        if (id == SPA_IO_Position) static_cast<Recorder*>(self)->position = static_cast<const spa_io_position*>(area);
    }

    void CheckCycle() {
        if (position == nullptr) return;
        const std::uint64_t now = position->clock.position;
        if (started && now > nextPosition && missed != nullptr) {
            std::fprintf(missed, "missed %llu frames at %llu\n", static_cast<unsigned long long>(now - nextPosition),
                         static_cast<unsigned long long>(nextPosition));
            std::fflush(missed);
        }
        nextPosition = now + position->clock.duration;
        started = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zem_pipewire_monitor_recorder SINK [RATE]\n");
        return 2;
    }
    const unsigned rate = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : kDefaultRate;
    Recorder recorder;
    if (const char* missed = std::getenv("ZEM_MONITOR_MISSED")) recorder.missed = std::fopen(missed, "w");
    pw_init(nullptr, nullptr);
    pw_main_loop* main = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(main);
    pw_loop_add_signal(
        loop, SIGINT, [](void* main, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(main)); }, main);
    // No shorter latency than the streams it records ask for: a capture's
    // request would shorten the graph's cycle, and so every player's.
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_STREAM_CAPTURE_SINK,
                          "true", PW_KEY_TARGET_OBJECT, argv[1], PW_KEY_NODE_LATENCY, "1024/48000", nullptr);
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = &Recorder::OnProcess;
    events.io_changed = &Recorder::OnIoChanged;
    recorder.stream = pw_stream_new_simple(loop, "zem monitor recorder", props, &events, &recorder);
    int status = 1;
    if (recorder.stream != nullptr && zem_test::ConnectStereoS16(recorder.stream, PW_DIRECTION_INPUT, rate) >= 0) {
        pw_main_loop_run(main);
        status = 0;
    }
    if (recorder.stream != nullptr) pw_stream_destroy(recorder.stream);
    pw_main_loop_destroy(main);
    pw_deinit();
    if (recorder.missed != nullptr) std::fclose(recorder.missed);
    return status;
}
