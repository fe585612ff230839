// A connection to the PulseAudio server: libpulse's threaded mainloop, whose
// one thread (named zem-feeder) runs every libpulse callback, and a context
// connected on it. Made, waited on and destroyed from other threads, each
// call with the loop's lock held unless it says otherwise.
#pragma once

#include "wave/core/pcm_format.h"
#include "wave/core/wave_types.h"
#include "wave/pulse/pulse_calls.h"

#include <chrono>
#include <memory>

namespace zem_platform {

class PulseConnection {
public:
    // How long a wait for the server's answer lasts. A server that stopped
    // answering (SIGSTOP) accepts a connection and then says nothing, for
    // as long as it is stopped.
    enum class Patience {
        // kAnswerWait at most: a question whose asker waits (is a server
        // there?).
        Bounded,
        // For as long as the calling thread is wanted: the open of a
        // device, whose caller (the engine's worker) is forced to end by a
        // release that no longer wants the device; it looks every
        // kWantedCheck whether it has been. Bounded on a thread that
        // nothing can force to end.
        WhileWanted,
    };
    static constexpr std::chrono::milliseconds kAnswerWait{1000};
    static constexpr std::chrono::milliseconds kWantedCheck{100};

    // Connects to the server libpulse finds (PULSE_SERVER, its
    // configuration, the user's runtime directory), never starting one; the
    // loop runs from here on. Without the lock. MMSYSERR_NODRIVER when
    // libpulse is missing or no server is there, MMSYSERR_NOMEM when
    // libpulse has no memory or thread, MMSYSERR_ERROR when the server does
    // not answer as patiently as asked.
    static MMRESULT Connect(std::unique_ptr<PulseConnection>& connection, Patience patience);

    // Without the lock, never on the loop's thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    void Lock() const;
    void Unlock() const;
    // Waits, letting the lock go meanwhile, until done() holds or the
    // patience is over; true when it holds. The loop is signalled by the
    // open's state callbacks (SignalLoop).
    template <typename Done>
    bool WaitFor(Done done, Patience patience) {
        const bool whileWanted = patience == Patience::WhileWanted && CanWaitWhileWanted();
        const std::chrono::milliseconds tick = whileWanted ? kWantedCheck : kAnswerWait;
        AnswerTimer timer{loop_, false};
        pa_time_event* event = StartAnswerTimer(timer, tick);
        if (event == nullptr) return done();
        bool held;
        while (!(held = done())) {
            if (timer.fired) {
                if (!whileWanted || !StillWanted()) break;
                timer.fired = false;
                RestartAnswerTimer(event, tick);
            }
            pulse().threaded_mainloop_wait(loop_);
        }
        api_->time_free(event);
        return held;
    }
    // A state callback for the waits of an open: userdata is the loop.
    static void SignalLoop(void* loop);
    // What a wait's timer tells it.
    struct AnswerTimer {
        pa_threaded_mainloop* loop;
        bool fired;
    };

    // Stops the loop's thread, once: no callback runs after it. Without the
    // lock, never on the loop's thread.
    void Stop();

    bool Ready() const;
    // Whether the calling thread is the loop's. Any lock.
    bool OnLoopThread() const;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_mainloop_api* api() const { return api_; }
    pa_context* context() const { return context_; }

private:
    PulseConnection() = default;
    // A timer that sets fired and signals the loop after wait.
    pa_time_event* StartAnswerTimer(AnswerTimer& timer, std::chrono::milliseconds wait);
    void RestartAnswerTimer(pa_time_event* event, std::chrono::milliseconds wait);
    // The calling thread can be forced to end, and has not been.
    static bool CanWaitWhileWanted();
    static bool StillWanted();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;  // the loop's thread runs; the owner's
};

// The format as PulseAudio's: false when it has no such format, rate or
// channel count. Channels beyond the wave format's known positions are the
// server's auxiliary ones.
bool PulseStreamFormat(const PcmFormat& format, pa_sample_spec& sampleFormat, pa_channel_map& map);

// A connection for a stream of the format, as patient as the open of a
// device: MMSYSERR_NODRIVER without libpulse, WAVERR_BADFORMAT for a format
// PulseAudio has not, else Connect's answer.
MMRESULT ConnectForFormat(const PcmFormat& format, std::unique_ptr<PulseConnection>& connection);

}  // namespace zem_platform
