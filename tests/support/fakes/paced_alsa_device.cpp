/*
 * Models playback by arithmetic on a steady clock, with no thread of its own. HwParams clears the
 * counters, Writei adds frames and starts the clock, and Played works out from the elapsed time
 * how many of them count as heard. Writei, Delay and Drain all rest on that number, while Restart
 * folds it into a running total whenever the stream is drained, dropped or prepared. One mutex
 * guards this shared state, and calls that must reach the file device go on through
 * LibasoundCalls(), since the alsa() table then points back here.
 */
#include "fakes/paced_alsa_device.h"

#include "wave/alsa/alsa_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zem_test {

namespace {

using Clock = std::chrono::steady_clock;
using zem_platform::alsa;
using zem_platform::LibasoundCalls;

// One stream at a time: the wave layer opens one device per test process.
struct PacedStream {
    std::mutex mutex;
    PacedDeviceSettings settings;
    // Zero until HwParams has succeeded, so a write before that finds no room.
    std::uint64_t bufferFrames = 0;
    std::uint64_t written = 0;      // since the last prepare
    std::uint64_t takenTotal = 0;   // since the open, for failAfterFrames
    std::uint64_t playedTotal = 0;  // played before the last prepare, for stallAfterFrames
    std::optional<Clock::time_point> startedAt;
    bool setUp = false;  // drained or dropped: no stream until prepared

    // Frames played of those written since the last prepare.
    std::uint64_t Played(Clock::time_point now) const {
        // During the hold the difference below would be negative, and a negative double must not
        // be cast to an unsigned count.
        if (!startedAt || now < *startedAt + settings.holdBeforePlaying) return 0;
        const auto playing = std::chrono::duration<double>(now - *startedAt - settings.holdBeforePlaying).count();
        // At 44100 frames per second, 10 ms of playing gives 441 frames, or 300 if only 300 were
        // written. The cap keeps written minus played from wrapping below zero.
        std::uint64_t played = std::min<std::uint64_t>(written, static_cast<std::uint64_t>(playing * settings.rate));
        if (settings.stallAfterFrames != 0) {
            // The stall limit counts across prepares: with a limit of 1000 and 600 played earlier,
            // 400 may still play.
            const std::uint64_t left =
                settings.stallAfterFrames > playedTotal ? settings.stallAfterFrames - playedTotal : 0;
            played = std::min(played, left);
        }
        return played;
    }
    // Restart leaves takenTotal alone, so a prepare or recover does not clear the failure; only a
    // new HwParams does.
    bool Failed() const { return settings.failAfterFrames != 0 && takenTotal >= settings.failAfterFrames; }
    // The caller holds the mutex. Played reads written and startedAt, so its result is added
    // before they are cleared. Frames still unplayed are not counted.
    void Restart() {
        playedTotal += Played(Clock::now());
        written = 0;
        startedAt.reset();
        setUp = false;
    }
};

PacedStream& stream() {
    // Never destroyed: a feeder may still be in a drain when the process exits.
    static PacedStream* const instance = new PacedStream;
    return *instance;
}

int Open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t direction, int mode) {
    std::chrono::milliseconds delay;
    {
        PacedStream& s = stream();
        std::lock_guard<std::mutex> lock(s.mutex);
        delay = s.settings.openDelay;
    }
    // Sleeps on a copy of the delay with the mutex released, so other calls are not held up
    // meanwhile.
    std::this_thread::sleep_for(delay);
    return LibasoundCalls().open(pcm, name, direction, mode);
}

int HwParams(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
    const int result = LibasoundCalls().hw_params(pcm, params);
    snd_pcm_uframes_t buffer = 0;
    // The buffer size is read after the real call, which settles the parameters on one
    // configuration. When either call fails, the old state stays.
    if (result == 0 && snd_pcm_hw_params_get_buffer_size(params, &buffer) == 0) {
        PacedStream& s = stream();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.bufferFrames = buffer;
        s.written = s.takenTotal = s.playedTotal = 0;
        s.startedAt.reset();
        s.setUp = false;
    }
    return result;
}

snd_pcm_sframes_t Writei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
    PacedStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.Failed()) return -ENODEV;
    const Clock::time_point now = Clock::now();
    const std::uint64_t held = s.written - s.Played(now);
    // With a buffer of 4096 frames, 6000 written and 3000 played, 3000 are held and 1096 fit, so a
    // write of 2000 is cut to 1096.
    const std::uint64_t room = s.bufferFrames > held ? s.bufferFrames - held : 0;
    const snd_pcm_uframes_t offered = static_cast<snd_pcm_uframes_t>(std::min<std::uint64_t>(count, room));
    if (offered == 0) return -EAGAIN;
    const snd_pcm_sframes_t taken = LibasoundCalls().writei(pcm, frames, offered);
    if (taken > 0) {
        // Counts what the file device took, which may be less than was offered.
        s.written += static_cast<std::uint64_t>(taken);
        s.takenTotal += static_cast<std::uint64_t>(taken);
        if (!s.startedAt) s.startedAt = now;
    }
    return taken;
}

int Delay(snd_pcm_t*, snd_pcm_sframes_t* delay) {
    PacedStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.Failed()) return -ENODEV;
    *delay = static_cast<snd_pcm_sframes_t>(s.written - s.Played(Clock::now()));
    return 0;
}

snd_pcm_state_t State(snd_pcm_t*) {
    PacedStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.Failed()) return SND_PCM_STATE_DISCONNECTED;
    // Must come before the startedAt test: Restart has cleared the start, so a drained stream
    // would otherwise read as prepared.
    if (s.setUp) return SND_PCM_STATE_SETUP;
    return s.startedAt ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED;
}

int Start(snd_pcm_t*) {
    PacedStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.Failed()) return -ENODEV;
    // A second start keeps the first time; moving it would take back frames already played.
    if (!s.startedAt) s.startedAt = Clock::now();
    return 0;
}

// Waits, as a sound server's drain does, until every frame has played.
int Drain(snd_pcm_t* pcm) {
    PacedStream& s = stream();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.Failed()) return -ENODEV;
            if (!s.startedAt && s.written > 0) s.startedAt = Clock::now();
            // A drop from another thread zeroes both sides, which also ends this wait. A stalled
            // stream with frames left never gets here by itself.
            if (s.Played(Clock::now()) == s.written) {
                s.Restart();
                s.setUp = true;
                break;
            }
        }
        // Sleeps outside the lock so that a drop or a position query can get in between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LibasoundCalls().drain(pcm);
}

int Drop(snd_pcm_t* pcm) {
    PacedStream& s = stream();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.Restart();
        s.setUp = true;
    }
    return LibasoundCalls().drop(pcm);
}

int Prepare(snd_pcm_t* pcm) {
    PacedStream& s = stream();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.Failed()) return -ENODEV;
        s.Restart();
    }
    return LibasoundCalls().prepare(pcm);
}

// Ignores the error code it is given, and returns -ENODEV once the device has failed.
int Recover(snd_pcm_t* pcm, int, int) { return Prepare(pcm); }

// Unset and empty both give the fallback; text without leading digits gives 0.
std::uint64_t Number(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

}  // namespace

void InstallPacedDevice(const PacedDeviceSettings& settings) {
    {
        PacedStream& s = stream();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Stored before the table entries change, so the first open already sees its delay.
        s.settings = settings;
    }
    alsa().open = &Open;
    alsa().hw_params = &HwParams;
    alsa().writei = &Writei;
    alsa().delay = &Delay;
    alsa().state = &State;
    alsa().start = &Start;
    alsa().drain = &Drain;
    alsa().drop = &Drop;
    alsa().prepare = &Prepare;
    alsa().recover = &Recover;
}

std::uint64_t PacedFramesPlayed() {
    PacedStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Adds the part since the last prepare to the earlier total, so the count does not fall back
    // when the stream is prepared again.
    return s.playedTotal + s.Played(Clock::now());
}

PacedDeviceSettings PacedDeviceSettingsFromEnvironment() {
    PacedDeviceSettings settings;
    settings.rate = static_cast<unsigned>(Number("ZEM_PACED_RATE", settings.rate));
    settings.holdBeforePlaying = std::chrono::milliseconds(Number("ZEM_PACED_HOLD_MS", 0));
    settings.stallAfterFrames = Number("ZEM_PACED_STALL_AFTER_FRAMES", 0);
    settings.failAfterFrames = Number("ZEM_PACED_FAIL_AFTER_FRAMES", 0);
    settings.openDelay = std::chrono::milliseconds(Number("ZEM_PACED_OPEN_DELAY_MS", 0));
    return settings;
}

}  // namespace zem_test
