/*
 * Opens a PulseAudio context on a threaded mainloop and lets other threads wait for the server's
 * answer. Connect builds the loop and context, starts the loop's thread and waits under its lock;
 * the context's state callback and a one-shot timer both wake that wait through SignalLoop, and it
 * then looks at its condition again. Stop ends the thread, and the destructor calls it before
 * taking the context and loop apart. PulseStreamFormat translates a format, which ConnectForFormat
 * checks before it connects.
 */
#include "wave/pulse/pulse_connection.h"

#include "threads/win_threads.h"

#include <cerrno>
#include <new>

namespace zem_platform {

namespace {

void SignalOnContextState(pa_context*, void* loop) { PulseConnection::SignalLoop(loop); }

void FireAnswerTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

}  // namespace

// connection is set on success alone; an early return destroys made, and the destructor copes with
// whichever parts were not yet created.
MMRESULT PulseConnection::Connect(std::unique_ptr<PulseConnection>& connection, Patience patience) {
    if (!PulseCallsComplete()) return MMSYSERR_NODRIVER;
    const PulseCalls& pa = pulse();
    std::unique_ptr<PulseConnection> made;
    try {
        made.reset(new PulseConnection);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    if ((made->loop_ = pa.threaded_mainloop_new()) == nullptr) return MMSYSERR_NOMEM;
    pa.threaded_mainloop_set_name(made->loop_, "zem-feeder");
    made->api_ = pa.threaded_mainloop_get_api(made->loop_);
    // The server lists the stream under the program's name.
    if ((made->context_ = pa.context_new(made->api_, program_invocation_short_name)) == nullptr) return MMSYSERR_NOMEM;
    // Set before the loop's thread starts, so no state change goes unsignalled and no lock is
    // needed yet.
    pa.context_set_state_callback(made->context_, &SignalOnContextState, made->loop_);
    // Refused at once when nobody listens where libpulse looks.
    if (pa.context_connect(made->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return MMSYSERR_NODRIVER;
    if (pa.threaded_mainloop_start(made->loop_) < 0) return MMSYSERR_NOMEM;
    made->running_ = true;
    made->Lock();
    const bool answered = made->WaitFor(
        [&] {
            const pa_context_state_t state = pa.context_get_state(made->context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        patience);
    const bool ready = made->Ready();
    // Released before a failed made is destroyed, as stopping the thread while holding its lock
    // would deadlock.
    made->Unlock();
    // A context that failed has answered: no driver. One still connecting when the patience ran
    // out is an error.
    if (!ready) return answered ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
    connection = std::move(made);
    return MMSYSERR_NOERROR;
}

PulseConnection::~PulseConnection() {
    // The thread ends first, so no callback can run while the context is taken apart without the
    // lock.
    Stop();
    const PulseCalls& pa = pulse();
    if (context_ != nullptr) {
        pa.context_set_state_callback(context_, nullptr, nullptr);
        pa.context_disconnect(context_);
        pa.context_unref(context_);
    }
    if (loop_ != nullptr) pa.threaded_mainloop_free(loop_);
}

void PulseConnection::Lock() const { pulse().threaded_mainloop_lock(loop_); }
void PulseConnection::Unlock() const { pulse().threaded_mainloop_unlock(loop_); }

void PulseConnection::SignalLoop(void* loop) {
    pulse().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void PulseConnection::Stop() {
    if (!running_) return;
    pulse().threaded_mainloop_stop(loop_);
    running_ = false;
}

bool PulseConnection::Ready() const { return pulse().context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseConnection::OnLoopThread() const { return pulse().threaded_mainloop_in_thread(loop_) != 0; }

namespace {

pa_usec_t Microseconds(std::chrono::milliseconds wait) {
    return static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
}

}  // namespace

// The event keeps a pointer to timer, which must outlive it; WaitFor frees the event before its
// timer goes out of scope. The time is absolute: a wait of 100 ms becomes now plus 100000
// microseconds.
pa_time_event* PulseConnection::StartAnswerTimer(AnswerTimer& timer, std::chrono::milliseconds wait) {
    const PulseCalls& pa = pulse();
    return pa.context_rttime_new(context_, pa.rtclock_now() + Microseconds(wait), &FireAnswerTimer, &timer);
}

void PulseConnection::RestartAnswerTimer(pa_time_event* event, std::chrono::milliseconds wait) {
    const PulseCalls& pa = pulse();
    pa.context_rttime_restart(context_, event, pa.rtclock_now() + Microseconds(wait));
}

bool PulseConnection::CanWaitWhileWanted() { return CallerCanBeTerminated(); }

bool PulseConnection::StillWanted() { return !CallerIsTerminated(); }

namespace {

// Runs on the loop's thread, which holds the lock during callbacks, so fired needs no other guard.
void FireAnswerTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<PulseConnection::AnswerTimer*>(userdata);
    timer->fired = true;
    PulseConnection::SignalLoop(timer->loop);
}

}  // namespace

bool PulseStreamFormat(const PcmFormat& format, pa_sample_spec& sampleFormat, pa_channel_map& map) {
    switch (format.sample) {
        case SampleKind::U8: sampleFormat.format = PA_SAMPLE_U8; break;
        case SampleKind::S16LE: sampleFormat.format = PA_SAMPLE_S16LE; break;
        case SampleKind::S24LE3: sampleFormat.format = PA_SAMPLE_S24LE; break;
        case SampleKind::S32LE: sampleFormat.format = PA_SAMPLE_S32LE; break;
        default: return false;
    }
    // Checked before the narrowing below, where 257 channels would turn into 1.
    if (format.channels > PA_CHANNELS_MAX) return false;
    sampleFormat.channels = static_cast<std::uint8_t>(format.channels);
    sampleFormat.rate = format.rate;
    const PulseCalls& pa = pulse();
    return pa.sample_spec_valid(&sampleFormat) != 0 &&
           pa.channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_WAVEEX) != nullptr;
}

MMRESULT ConnectForFormat(const PcmFormat& format, std::unique_ptr<PulseConnection>& connection) {
    // Comes first because PulseStreamFormat calls through the table.
    if (!PulseCallsComplete()) return MMSYSERR_NODRIVER;
    pa_sample_spec sampleFormat;
    pa_channel_map map;
    if (!PulseStreamFormat(format, sampleFormat, map)) return WAVERR_BADFORMAT;
    return PulseConnection::Connect(connection, PulseConnection::Patience::WhileWanted);
}

}  // namespace zem_platform
