// Windows wave output on ALSA's "default" PCM.
//
// Each open device has a feeder thread that hands the queued blocks to ALSA
// in write order and posts MM_WOM_DONE for each block once ALSA's delay says
// its last frame has been played. The feeder sleeps while nothing is queued,
// and gives the PCM up itself once the device closes.
#include "alsa_calls.h"
#include "spinning_mutex.h"
#include "win_threads.h"
#include "win_wave.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zem_platform {

const AlsaCalls& LibasoundCalls() {
    static const AlsaCalls calls = {
        snd_pcm_open,  snd_pcm_set_params, snd_pcm_writei, snd_pcm_delay,
        snd_pcm_state, snd_pcm_start,      snd_pcm_wait,   snd_pcm_recover,
        snd_pcm_drop,  snd_pcm_prepare,    snd_pcm_close,
    };
    return calls;
}

AlsaCalls& alsa() {
    static AlsaCalls calls = LibasoundCalls();
    return calls;
}

}  // namespace zem_platform

namespace {

using zem_platform::alsa;
using zem_platform::SpinningMutex;

constexpr const char* kPcmName = "default";
constexpr unsigned kLatencyMicroseconds = 100000;
// Longest sleep while blocks are in flight, so a device whose clock stalls
// is looked at again.
constexpr unsigned kMaxInFlightWaitMs = 100;
// Longest wait of a close for the feeder to give the PCM up; a feeder stuck
// in libasound (a sound server that stopped answering) finishes alone.
constexpr unsigned kTeardownWaitMs = 500;
// Longest wait of a close for notifications the feeder is posting; a close
// that outwaits it is refused, since their blocks still count as queued.
constexpr unsigned kNotifyingWaitMs = 200;
// Most blocks the feeder hands to ALSA between two looks at the queue.
constexpr size_t kWriteBatch = 64;
// How much longer than it takes to play a running device's delay may that
// delay stay unchanged before the device counts as drained.
constexpr unsigned kStuckDelayMarginMs = 100;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, va_list) {}

}  // namespace

// alsa/error.h declares snd_lib_error_set_local outside its extern "C" block;
// reach the C symbol under a name of our own.
extern "C" snd_local_error_handler_t SetLocalAlsaErrorHandler(snd_local_error_handler_t handler) __asm__(
    "snd_lib_error_set_local");

namespace {

// Keeps libasound quiet for the calls made on this thread while it lives,
// leaving the host's own error handler in place for its calls.
class QuietAlsa {
public:
    QuietAlsa() : previous_(SetLocalAlsaErrorHandler(&IgnoreAlsaError)) {}
    ~QuietAlsa() { SetLocalAlsaErrorHandler(previous_); }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    snd_local_error_handler_t previous_;
};

struct PcmFormat {
    snd_pcm_format_t format;
    unsigned channels;
    unsigned rate;
    unsigned frameBytes;
};

bool DescribeFormat(const WAVEFORMATEX* wave, PcmFormat& pcm) {
    if (wave == nullptr || wave->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (wave->nChannels == 0 || wave->nSamplesPerSec == 0) return false;
    switch (wave->wBitsPerSample) {
        case 8: pcm.format = SND_PCM_FORMAT_U8; break;
        case 16: pcm.format = SND_PCM_FORMAT_S16_LE; break;
        case 24: pcm.format = SND_PCM_FORMAT_S24_3LE; break;
        case 32: pcm.format = SND_PCM_FORMAT_S32_LE; break;
        default: return false;
    }
    const unsigned frameBytes = wave->nChannels * (wave->wBitsPerSample / 8u);
    if (wave->nBlockAlign != frameBytes) return false;
    if (wave->nAvgBytesPerSec != static_cast<unsigned long long>(wave->nSamplesPerSec) * frameBytes)
        return false;
    pcm.channels = wave->nChannels;
    pcm.rate = wave->nSamplesPerSec;
    pcm.frameBytes = frameBytes;
    return true;
}

// What a failed libasound call means for a wave caller: a busy device, no
// memory, or otherwise the given result.
MMRESULT ResultOfAlsaError(int error, MMRESULT otherwise) {
    if (error == -EBUSY) return MMSYSERR_ALLOCATED;
    if (error == -ENOMEM) return MMSYSERR_NOMEM;
    return otherwise;
}

MMRESULT OpenDefaultPcm(snd_pcm_t** pcm) {
    const int opened = alsa().open(pcm, kPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    return opened < 0 ? ResultOfAlsaError(opened, MMSYSERR_NODRIVER) : MMSYSERR_NOERROR;
}

// Asks the default device whether it takes the format, without setting it
// up: the open that follows a query then costs the only setup.
MMRESULT QueryPcm(const PcmFormat& format) {
    QuietAlsa quiet;
    snd_pcm_t* pcm = nullptr;
    const MMRESULT opened = OpenDefaultPcm(&pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) != 0) {
        alsa().close(pcm);
        return MMSYSERR_NOMEM;
    }
    const bool accepted = snd_pcm_hw_params_any(pcm, params) >= 0 &&
                    snd_pcm_hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                    snd_pcm_hw_params_test_format(pcm, params, format.format) == 0 &&
                    snd_pcm_hw_params_test_channels(pcm, params, format.channels) == 0 &&
                    snd_pcm_hw_params_test_rate(pcm, params, format.rate, 0) == 0;
    snd_pcm_hw_params_free(params);
    alsa().close(pcm);
    return accepted ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT OpenPcm(const PcmFormat& format, snd_pcm_t** pcm) {
    QuietAlsa quiet;
    const MMRESULT opened = OpenDefaultPcm(pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    const int set = alsa().set_params(*pcm, format.format, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                                      format.rate, 1, kLatencyMicroseconds);
    if (set < 0) {
        alsa().close(*pcm);
        *pcm = nullptr;
        // libasound answers a format or rate it cannot set with EINVAL.
        return set == -EINVAL ? WAVERR_BADFORMAT : ResultOfAlsaError(set, MMSYSERR_ERROR);
    }
    return MMSYSERR_NOERROR;
}

// A header's flags are read and written by the host, the feeder and the
// worker; atomic access keeps that free of races without taking a lock.
DWORD Flags(const WAVEHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }
void SetFlags(WAVEHDR* header, DWORD flags) { __atomic_store_n(&header->dwFlags, flags, __ATOMIC_RELEASE); }

std::uint64_t SteadyNanoseconds(std::chrono::steady_clock::time_point t) {
    using std::chrono::nanoseconds;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

// A first-in first-out list that keeps its storage: once it has grown to a
// stream's usual length, queuing and taking off a block allocate and free
// nothing, so the host's writes do not meet the feeder in the heap.
template <typename T>
class FifoList {
public:
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    T& operator[](size_t i) { return items_[head_ + i]; }
    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }
    void push_back(const T& item) { items_.push_back(item); }
    void pop_front() {
        ++head_;
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        } else if (head_ >= kCompactAfter && head_ * 2 >= items_.size()) {
            // A queue that never runs empty: drop the taken items now and
            // then, which moves at most as many items as were taken.
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    static constexpr size_t kCompactAfter = 256;
    std::vector<T> items_;
    size_t head_ = 0;  // items_[0, head_) have been taken
};

class Device : public std::enable_shared_from_this<Device> {
public:
    Device(HWAVEOUT handle, snd_pcm_t* pcm, const PcmFormat& format, DWORD callbackThread)
        : handle_(handle), pcm_(pcm), format_(format), callbackThread_(callbackThread),
          carry_(format.frameBytes) {}

    // The feeder, once started, gives the PCM up itself and keeps the device
    // alive until then.
    ~Device() {
        if (feederStarted_) return;
        QuietAlsa quiet;
        alsa().drop(pcm_);
        alsa().close(pcm_);
    }

    void Start() {
        feeder_ = std::thread([self = shared_from_this()] { self->Feed(); });
        feederStarted_ = true;
    }

    // A header that is not queued belongs to its caller alone.
    MMRESULT Prepare(WAVEHDR* header) {
        const DWORD flags = Flags(header);
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        SetFlags(header, flags | WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Unprepare(WAVEHDR* header) {
        const DWORD flags = Flags(header);
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        SetFlags(header, flags & ~WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    }

    // Wakes the feeder only when it sleeps and no earlier write has woken it
    // yet, and after the lock is given up, so that a host writing block after
    // block is not held up by waking the feeder each time.
    MMRESULT Write(WAVEHDR* header) {
        std::unique_lock<SpinningMutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        const DWORD flags = Flags(header);
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        try {
            queue_.push_back(Entry{header, 0});
        } catch (...) {
            return MMSYSERR_NOMEM;
        }
        SetFlags(header, (flags | WHDR_INQUEUE) & ~WHDR_DONE);
        const bool wakeFeeder = feederSleeping_;
        feederSleeping_ = false;
        lock.unlock();
        if (wakeFeeder) wake_.notify_one();
        return MMSYSERR_NOERROR;
    }

    // Refuses while any block is queued; otherwise stops the feeder for good.
    // Notifications already on their way are waited for, within a bound:
    // their blocks have been played, and a caller that saw one must be able
    // to close.
    MMRESULT BeginClose() {
        std::unique_lock<SpinningMutex> lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        if (!notified_.wait_for(lock, std::chrono::milliseconds(kNotifyingWaitMs),
                                [this] { return notifying_ == 0; }))
            return WAVERR_STILLPLAYING;
        if (!queue_.empty()) return WAVERR_STILLPLAYING;
        closing_ = true;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Bounded: a feeder still inside libasound after kTeardownWaitMs is left
    // to finish on its own.
    void Stop() {
        std::unique_lock<SpinningMutex> lock(mutex_);
        closing_ = true;
        wake_.notify_all();
        const bool ended = feederEnded_.wait_for(lock, std::chrono::milliseconds(kTeardownWaitMs),
                                                 [this] { return pcmReleased_; });
        lock.unlock();
        if (!feeder_.joinable()) return;
        if (ended) {
            feeder_.join();
        } else {
            feeder_.detach();
        }
    }

    void Post(UINT message, LPARAM lParam) const {
        if (callbackThread_ != 0)
            PostThreadMessageA(callbackThread_, message, reinterpret_cast<WPARAM>(handle_), lParam);
    }

private:
    struct Entry {
        WAVEHDR* header;
        unsigned long long endFrame;  // frames written once the whole block was handed over
    };

    enum class WriteOutcome { BlockConsumed, DeviceFull, DeviceFailed };

    void Feed() {
        QuietAlsa quiet;
        std::unique_lock<SpinningMutex> lock(mutex_);
        while (!closing_) {
            if (queue_.empty()) {
                SleepUntilWoken(lock);
                continue;
            }
            if (failed_) {
                ReportDone(queue_.size(), lock);
                continue;
            }
            // The bytes of queued blocks do not change and only the feeder
            // takes blocks off the queue, so ALSA is fed without the lock and
            // writers are never held up by the device. Taking the blocks in
            // batches keeps the feeder off the lock the host writes under.
            std::array<WAVEHDR*, kWriteBatch> unwritten;
            size_t count = 0;
            for (size_t i = written_; i < queue_.size() && count < unwritten.size(); ++i)
                unwritten[count++] = queue_[i].header;
            lock.unlock();
            std::array<unsigned long long, kWriteBatch> endFrames;
            size_t consumed = 0;
            WriteOutcome outcome = WriteOutcome::DeviceFull;
            while (consumed < count) {
                outcome = WriteBlock(*unwritten[consumed]);
                if (outcome != WriteOutcome::BlockConsumed) break;
                endFrames[consumed++] = framesWritten_;
            }
            bool deviceOk = outcome != WriteOutcome::DeviceFailed;
            if (deviceOk && (count == 0 || outcome == WriteOutcome::DeviceFull)) deviceOk = StartIfPrepared();
            unsigned long long played = 0;
            if (deviceOk) deviceOk = PlayedFrames(played);
            lock.lock();

            if (!deviceOk) {
                failed_ = true;
                continue;
            }
            for (size_t i = 0; i < consumed; ++i) queue_[written_++].endFrame = endFrames[i];
            ReportPlayed(played, lock);
            if (queue_.empty()) {
                StopWhenDrained(lock);
                continue;
            }
            if (written_ < queue_.size() && outcome == WriteOutcome::BlockConsumed) continue;

            const unsigned waitMs = MillisecondsUntilFrontPlayed(played);
            if (outcome == WriteOutcome::DeviceFull && written_ < queue_.size()) {
                lock.unlock();
                alsa().wait(pcm_, static_cast<int>(waitMs));
                lock.lock();
            } else {
                SleepUntilWoken(lock, std::chrono::milliseconds(waitMs));
            }
        }
        lock.unlock();
        alsa().drop(pcm_);
        alsa().close(pcm_);
        lock.lock();
        pcmReleased_ = true;
        feederEnded_.notify_all();
    }

    // Waits for a write or a close, or until longest has passed. Writes wake
    // the feeder only while it waits here.
    void SleepUntilWoken(std::unique_lock<SpinningMutex>& lock,
                         std::chrono::milliseconds longest = std::chrono::milliseconds::max()) {
        feederSleeping_ = true;
        if (longest == std::chrono::milliseconds::max()) {
            wake_.wait(lock);
        } else {
            wake_.wait_for(lock, longest);
        }
        feederSleeping_ = false;
    }

    // Hands as much of the block to ALSA as it takes now. A frame split across
    // two blocks is joined in carry_ so that the byte stream stays intact.
    WriteOutcome WriteBlock(const WAVEHDR& header) {
        const unsigned frameBytes = format_.frameBytes;
        for (;;) {
            if (carryBytes_ == frameBytes) {
                const long n = WriteFrames(carry_.data(), 1);
                if (n < 0) return WriteOutcome::DeviceFailed;
                if (n == 0) return WriteOutcome::DeviceFull;
                carryBytes_ = 0;
            }
            const DWORD left = header.dwBufferLength - offset_;
            if (left == 0) {
                offset_ = 0;
                return WriteOutcome::BlockConsumed;
            }
            const char* bytes = header.lpData + offset_;
            if (carryBytes_ > 0 || left < frameBytes) {
                const unsigned take = std::min<unsigned>(left, frameBytes - carryBytes_);
                std::memcpy(carry_.data() + carryBytes_, bytes, take);
                carryBytes_ += take;
                offset_ += take;
                continue;
            }
            const long n = WriteFrames(bytes, left / frameBytes);
            if (n < 0) return WriteOutcome::DeviceFailed;
            if (n == 0) return WriteOutcome::DeviceFull;
            offset_ += static_cast<DWORD>(n) * frameBytes;
        }
    }

    // Frames written, 0 when the device is full, -1 when it failed.
    long WriteFrames(const void* frames, snd_pcm_uframes_t count) {
        for (;;) {
            const snd_pcm_sframes_t n = alsa().writei(pcm_, frames, count);
            if (n >= 0) {
                framesWritten_ += static_cast<unsigned long long>(n);
                return static_cast<long>(n);
            }
            if (n == -EAGAIN) return 0;
            if (!Recover(static_cast<int>(n))) return -1;
        }
    }

    // An underrun or a suspend ends what the device had buffered; everything
    // written until then counts as played.
    bool Recover(int error) {
        if (error != -EPIPE && error != -ESTRPIPE) return false;
        if (alsa().recover(pcm_, error, 1) < 0) return false;
        playedBeforeRecovery_ = framesWritten_;
        return true;
    }

    // ALSA waits for a full buffer before it starts; a short sound, or the
    // tail of a stream, is started by hand.
    bool StartIfPrepared() {
        if (alsa().state(pcm_) != SND_PCM_STATE_PREPARED) return true;
        snd_pcm_sframes_t delay = 0;
        if (alsa().delay(pcm_, &delay) < 0 || delay <= 0) return true;
        const int started = alsa().start(pcm_);
        return started == 0 || Recover(started);
    }

    bool PlayedFrames(unsigned long long& played) {
        // Some plugins (pulse) still report a delay once they have run dry,
        // so the state decides before the delay is asked for.
        const snd_pcm_state_t state = alsa().state(pcm_);
        snd_pcm_sframes_t delay = 0;
        const int result = state == SND_PCM_STATE_XRUN        ? -EPIPE
                           : state == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE
                                                              : alsa().delay(pcm_, &delay);
        if (result < 0) {
            if (!Recover(result)) return false;
            delay = 0;
        }
        if (state == SND_PCM_STATE_RUNNING && DelayIsStuck(delay)) delay = 0;
        const unsigned long long pending = delay > 0 ? static_cast<unsigned long long>(delay) : 0;
        played = pending >= framesWritten_ ? 0 : framesWritten_ - pending;
        if (played < playedBeforeRecovery_) played = playedBeforeRecovery_;
        return true;
    }

    // Pulse, once it has run dry, keeps reporting its last delay and stays
    // running. A delay that has not moved, with nothing written meanwhile,
    // for longer than it takes to play it, is not going to be played.
    bool DelayIsStuck(snd_pcm_sframes_t delay) {
        const auto now = std::chrono::steady_clock::now();
        if (delay != lastDelay_ || framesWritten_ != lastDelayWritten_) {
            lastDelay_ = delay;
            lastDelayWritten_ = framesWritten_;
            delaySince_ = now;
            return false;
        }
        const auto playTime = std::chrono::milliseconds(
            delay > 0 ? static_cast<long long>(delay) * 1000 / format_.rate : 0);
        return now - delaySince_ > playTime + std::chrono::milliseconds(kStuckDelayMarginMs);
    }

    // Reports the blocks whose last frame has been played.
    void ReportPlayed(unsigned long long played, std::unique_lock<SpinningMutex>& lock) {
        size_t done = 0;
        while (done < written_ && queue_[done].endFrame <= played) ++done;
        if (done > 0) ReportDone(done, lock, &played);
    }

    // Posts MM_WOM_DONE for the first count blocks, in order. They are taken
    // off the queue under the lock and finished without it, so writers are
    // not held up: each is stamped (when played is known) with the time its
    // last frame was played by the device's clock (in reserved, as
    // steady-clock nanoseconds), flagged done and then posted. They count as
    // queued for a close until they are posted.
    void ReportDone(size_t count, std::unique_lock<SpinningMutex>& lock,
                    const unsigned long long* played = nullptr) {
        std::array<Entry, 64> batch;
        while (count > 0) {
            size_t taken = 0;
            for (; taken < batch.size() && taken < count; ++taken) {
                batch[taken] = queue_.front();
                queue_.pop_front();
                if (written_ > 0) --written_;
            }
            count -= taken;
            notifying_ += taken;
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < taken; ++i) {
                WAVEHDR* header = batch[i].header;
                if (played != nullptr) {
                    const auto late =
                        std::chrono::nanoseconds((*played - batch[i].endFrame) * 1000000000ull / format_.rate);
                    header->reserved = SteadyNanoseconds(now - late);
                }
                SetFlags(header, (Flags(header) & ~WHDR_INQUEUE) | WHDR_DONE);
                Post(MM_WOM_DONE, reinterpret_cast<LPARAM>(header));
            }
            lock.lock();
            notifying_ -= taken;
        }
        if (notifying_ == 0) notified_.notify_all();
    }

    // Everything written has been played: stop the stream now rather than let
    // it run into an underrun, so an idle device costs nothing.
    void StopWhenDrained(std::unique_lock<SpinningMutex>& lock) {
        lock.unlock();
        if (alsa().state(pcm_) == SND_PCM_STATE_RUNNING) {
            alsa().drop(pcm_);
            alsa().prepare(pcm_);
        }
        playedBeforeRecovery_ = framesWritten_;
        lock.lock();
    }

    unsigned MillisecondsUntilFrontPlayed(unsigned long long played) const {
        if (written_ == 0) return kMaxInFlightWaitMs;
        const unsigned long long frames = queue_.front().endFrame - played;
        const unsigned long long ms = frames * 1000 / format_.rate + 1;
        return static_cast<unsigned>(std::min<unsigned long long>(ms, kMaxInFlightWaitMs));
    }

    const HWAVEOUT handle_;
    snd_pcm_t* const pcm_;
    const PcmFormat format_;
    const DWORD callbackThread_;

    SpinningMutex mutex_;
    std::condition_variable_any wake_;
    bool feederSleeping_ = false;  // in wake_'s wait, and no write has woken it yet
    FifoList<Entry> queue_;  // written by the host and not yet reported done
    size_t written_ = 0;       // leading entries handed to ALSA in full
    bool closing_ = false;
    bool failed_ = false;      // the device failed: every block is reported done at once
    size_t notifying_ = 0;     // blocks taken off the queue whose notification is on its way
    std::condition_variable_any notified_;
    bool pcmReleased_ = false;  // the feeder has closed the PCM and is ending
    std::condition_variable_any feederEnded_;
    std::thread feeder_;
    bool feederStarted_ = false;

    // Feeder-only state.
    DWORD offset_ = 0;  // bytes of queue_[written_] already handed over
    std::vector<char> carry_;
    unsigned carryBytes_ = 0;
    unsigned long long framesWritten_ = 0;
    unsigned long long playedBeforeRecovery_ = 0;
    snd_pcm_sframes_t lastDelay_ = -1;  // the delay seen last, when, and at what write count
    unsigned long long lastDelayWritten_ = 0;
    std::chrono::steady_clock::time_point delaySince_{};
};

// Open devices by handle. Handles are numbers that are never reused, so a
// stale handle finds nothing rather than another device. Never destroyed:
// a device left open at exit must not be torn down under its feeder.
struct DeviceTable {
    std::mutex mutex;
    std::unordered_map<HWAVEOUT, std::shared_ptr<Device>> devices;
    std::uintptr_t lastHandle = 0;
    // Changes with every open and close, so a lookup remembered by a thread
    // is known to be current without taking the lock.
    std::atomic<std::uint64_t> generation{0};
};

DeviceTable& devices() {
    static DeviceTable* const table = new DeviceTable;
    return *table;
}

// The last lookup of this thread. Every block takes two or three lookups on
// two threads; answering them from here leaves the table's lock and the
// device's count untouched, which both threads would otherwise fight over.
struct RememberedDevice {
    std::uint64_t generation = ~std::uint64_t{0};
    HWAVEOUT handle = nullptr;
    std::shared_ptr<Device> device;  // keeps a device closed meanwhile alive
};
thread_local RememberedDevice t_lastLookup;

Device* FindDevice(HWAVEOUT handle) {
    DeviceTable& table = devices();
    RememberedDevice& last = t_lastLookup;
    const std::uint64_t generation = table.generation.load(std::memory_order_acquire);
    if (last.generation == generation && last.handle == handle) return last.device.get();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.devices.find(handle);
    last.generation = table.generation.load(std::memory_order_relaxed);
    last.handle = handle;
    last.device = it == table.devices.end() ? nullptr : it->second;
    return last.device.get();
}

bool ValidHeader(const WAVEHDR* header, UINT headerSize) {
    return header != nullptr && headerSize >= sizeof(WAVEHDR) &&
           (header->lpData != nullptr || header->dwBufferLength == 0);
}

// Opens a device and enters it in the table. Whatever fails on the way
// leaves no PCM open and no feeder running.
MMRESULT OpenDevice(HWAVEOUT& handle, const PcmFormat& format, DWORD callbackThread) {
    snd_pcm_t* pcm = nullptr;
    const MMRESULT opened = OpenPcm(format, &pcm);
    if (opened != MMSYSERR_NOERROR) return opened;
    std::shared_ptr<Device> created;
    DeviceTable& table = devices();
    std::unique_lock<std::mutex> lock(table.mutex);
    try {
        handle = reinterpret_cast<HWAVEOUT>(table.lastHandle + 1);
        created = std::make_shared<Device>(handle, pcm, format, callbackThread);
        pcm = nullptr;  // owned by the device from here on: it closes it until its feeder runs
        table.devices.emplace(handle, created);
    } catch (...) {
        if (pcm != nullptr) alsa().close(pcm);
        return MMSYSERR_NOMEM;
    }
    try {
        created->Start();
    } catch (...) {
        table.devices.erase(handle);
        return MMSYSERR_NOMEM;
    }
    ++table.lastHandle;
    table.generation.fetch_add(1, std::memory_order_release);
    lock.unlock();
    created->Post(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(HWAVEOUT handle);

MMRESULT Open(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD flags) {
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_THREAD) return MMSYSERR_INVALFLAG;
    PcmFormat pcmFormat{};
    if (!DescribeFormat(format, pcmFormat)) return WAVERR_BADFORMAT;

    if (flags & WAVE_FORMAT_QUERY) return QueryPcm(pcmFormat);
    if (device == nullptr) return MMSYSERR_INVALPARAM;
    const DWORD callbackThread = callbackType == CALLBACK_THREAD ? static_cast<DWORD>(callback) : 0;
    HWAVEOUT opened = nullptr;
    const MMRESULT result = OpenDevice(opened, pcmFormat, callbackThread);
    if (result != MMSYSERR_NOERROR) return result;
    // A caller that TerminateThread ended meanwhile never gets the handle,
    // nor its memory written (it may belong to the next caller by now): the
    // device is given up again.
    if (!zem_platform::CopyForLiveCaller(device, &opened, sizeof(opened))) Close(opened);
    return MMSYSERR_NOERROR;
}

// The waits of a close are bounded and none is taken under the table's lock.
MMRESULT Close(HWAVEOUT handle) {
    std::shared_ptr<Device> device;
    DeviceTable& table = devices();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.devices.find(handle);
        if (it == table.devices.end()) return MMSYSERR_INVALHANDLE;
        device = it->second;
    }
    const MMRESULT refused = device->BeginClose();
    if (refused != MMSYSERR_NOERROR) return refused;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        table.devices.erase(handle);
        table.generation.fetch_add(1, std::memory_order_release);
    }
    device->Stop();
    device->Post(MM_WOM_CLOSE, 0);
    device.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT HeaderCall(HWAVEOUT handle, LPWAVEHDR header, UINT headerSize,
                    MMRESULT (Device::*call)(WAVEHDR*)) {
    Device* device = FindDevice(handle);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    if (!ValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    return ((*device).*call)(header);
}

// Every wave call starts with this: a caller that TerminateThread has ended
// gets nothing done and nothing written.
void LeaveIfTerminated() { zem_platform::LeaveIfTerminated(); }

// Every wave call returns through here: a caller that TerminateThread ended
// meanwhile does not get back to its code.
MMRESULT Returning(MMRESULT result) {
    zem_platform::LeaveIfTerminated();
    return result;
}

struct ErrorText {
    MMRESULT code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {MMSYSERR_NOERROR, "No error."},
    {MMSYSERR_ERROR, "Unspecified error."},
    {MMSYSERR_BADDEVICEID, "The device identifier is out of range."},
    {MMSYSERR_ALLOCATED, "The output device is busy."},
    {MMSYSERR_INVALHANDLE, "The device handle is not open."},
    {MMSYSERR_NODRIVER, "No output device is available."},
    {MMSYSERR_NOMEM, "Out of memory."},
    {MMSYSERR_BADERRNUM, "The error number is unknown."},
    {MMSYSERR_INVALFLAG, "The flags are not supported."},
    {MMSYSERR_INVALPARAM, "A parameter is invalid."},
    {WAVERR_BADFORMAT, "The output device cannot play this format."},
    {WAVERR_STILLPLAYING, "Blocks are still queued on the device."},
    {WAVERR_UNPREPARED, "The block has not been prepared."},
};

}  // namespace

extern "C" {

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR, DWORD flags) {
    LeaveIfTerminated();
    return Returning(Open(device, deviceId, format, callback, flags));
}

MMRESULT waveOutClose(HWAVEOUT device) {
    LeaveIfTerminated();
    return Returning(Close(device));
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    LeaveIfTerminated();
    return Returning(HeaderCall(device, header, headerSize, &Device::Prepare));
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    LeaveIfTerminated();
    return Returning(HeaderCall(device, header, headerSize, &Device::Unprepare));
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    LeaveIfTerminated();
    return Returning(HeaderCall(device, header, headerSize, &Device::Write));
}

MMRESULT waveOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size) {
    LeaveIfTerminated();
    if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
    text[0] = '\0';
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == result) {
            std::strncpy(text, entry.text, size - 1);
            text[size - 1] = '\0';
            return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_BADERRNUM;
}

UINT waveOutGetNumDevs() {
    QuietAlsa quiet;
    snd_pcm_t* pcm = nullptr;
    if (OpenDefaultPcm(&pcm) != MMSYSERR_NOERROR) return 0;
    alsa().close(pcm);
    return 1;
}

}  // extern "C"
