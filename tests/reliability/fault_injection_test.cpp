// Faults injected under the ALSA wave layer, through its table of libasound
// calls: underruns, a suspend, the device going away, a write or a teardown
// that stalls for longer than the stop bound, a delay that stops moving, an
// open that never returns. Whatever happens, release returns within its
// bound, every block is reported done and freed, and the next cycle plays
// every byte.
#include "alsa_calls.h"
#include "alsa_file_device.h"
#include "allocation_counter.h"
#include "platform.h"
#include "process_counters.h"
#include "test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using zem_platform::alsa;
using zem_platform::LibasoundCalls;
using zem_test::LiveNothrowAllocations;
using zem_test::PatternBytes;
using zem_test::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Where and when libasound is made to fail. Calls are counted from the
// last Reset; a fault hits call `at` and, with `every`, each `every` calls
// after it; `persists` makes every call from `at` on fail.
struct Fault {
    enum Where { None, Write, Delay, State } where = None;
    int error = 0;
    int at = 0;
    int every = 0;
    bool persists = false;
};

class Injector {
public:
    static Injector& Get() {
        static Injector injector;
        return injector;
    }

    void Reset(const Fault& fault = Fault{}) {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = fault;
        writes_ = delays_ = states_ = opens_ = injected_ = 0;
        stallWriteAt_ = 0;
        teardownStall_ = std::chrono::milliseconds(0);
        stuckDelay_ = 0;
        holdOpenAt_ = 0;
        openHeld_ = false;
    }

    void StallWrite(int at, std::chrono::milliseconds stall) {
        std::lock_guard<std::mutex> lock(mutex_);
        stallWriteAt_ = at;
        stall_ = stall;
    }

    // snd_pcm_delay reports this many frames from now on, whatever is played.
    void StickDelay(snd_pcm_sframes_t frames) {
        std::lock_guard<std::mutex> lock(mutex_);
        stuckDelay_ = frames;
    }

    // Every snd_pcm_drop and snd_pcm_close from now takes this long.
    void StallTeardown(std::chrono::milliseconds stall) {
        std::lock_guard<std::mutex> lock(mutex_);
        teardownStall_ = stall;
    }

    // The nth snd_pcm_open from now (1 = the next) waits until LetOpenGo.
    void HoldOpen(int nth) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdOpenAt_ = opens_ + nth;
    }
    bool OpenIsHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        return openHeld_;
    }
    void LetOpenGo() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdOpenAt_ = 0;
        openGo_.notify_all();
    }

    bool Hits(Fault::Where where) {
        std::lock_guard<std::mutex> lock(mutex_);
        int& calls = where == Fault::Write ? writes_ : where == Fault::Delay ? delays_ : states_;
        const int call = ++calls;
        if (fault_.where != where || fault_.at == 0 || call < fault_.at) return false;
        const bool hit = fault_.persists || call == fault_.at ||
                         (fault_.every > 0 && (call - fault_.at) % fault_.every == 0);
        injected_ += hit;
        return hit;
    }
    int Injected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return injected_;
    }
    int Error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fault_.error;
    }

    static int Open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
        Injector& self = Get();
        {
            std::unique_lock<std::mutex> lock(self.mutex_);
            if (++self.opens_ == self.holdOpenAt_) {
                self.openHeld_ = true;
                self.openGo_.wait(lock, [&] { return self.holdOpenAt_ == 0; });
                self.openHeld_ = false;
            }
        }
        return LibasoundCalls().open(pcm, name, stream, mode);
    }

    static snd_pcm_sframes_t Writei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
        Injector& self = Get();
        std::chrono::milliseconds stall{0};
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            if (self.stallWriteAt_ != 0 && self.writes_ + 1 == self.stallWriteAt_) stall = self.stall_;
        }
        std::this_thread::sleep_for(stall);
        if (self.Hits(Fault::Write)) return self.Error();
        return LibasoundCalls().writei(pcm, frames, count);
    }

    static int Drop(snd_pcm_t* pcm) {
        Get().SleepTeardownStall();
        return LibasoundCalls().drop(pcm);
    }

    static int Close(snd_pcm_t* pcm) {
        Get().SleepTeardownStall();
        return LibasoundCalls().close(pcm);
    }

    static int Delay(snd_pcm_t* pcm, snd_pcm_sframes_t* delay) {
        Injector& self = Get();
        if (self.Hits(Fault::Delay)) return self.Error();
        const int result = LibasoundCalls().delay(pcm, delay);
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.stuckDelay_ != 0) *delay = self.stuckDelay_;
        return result;
    }

    static snd_pcm_state_t State(snd_pcm_t* pcm) {
        if (Get().Hits(Fault::State)) {
            return Get().Error() == -ESTRPIPE ? SND_PCM_STATE_SUSPENDED : SND_PCM_STATE_XRUN;
        }
        return LibasoundCalls().state(pcm);
    }

private:
    void SleepTeardownStall() {
        std::chrono::milliseconds stall;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stall = teardownStall_;
        }
        std::this_thread::sleep_for(stall);
    }

    std::mutex mutex_;
    std::condition_variable openGo_;
    Fault fault_;
    int writes_ = 0, delays_ = 0, states_ = 0, opens_ = 0, injected_ = 0;
    int stallWriteAt_ = 0;
    std::chrono::milliseconds stall_{0};
    std::chrono::milliseconds teardownStall_{0};
    snd_pcm_sframes_t stuckDelay_ = 0;
    int holdOpenAt_ = 0;
    bool openHeld_ = false;
};

constexpr std::uint32_t kChannels = 2, kRate = 44100, kBits = 16;
constexpr long kStopBoundMs = 2000;  // the stop takes about half a second

void Play(const std::string& bytes) {
    zem_tamrel_play(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool AllBlocksFreed() {
    return WaitUntil([] { return LiveNothrowAllocations() == 0; });
}

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

long TimedRelease() {
    const auto start = Clock::now();
    zem_tamrel_release();
    return MillisecondsSince(start);
}

class FaultInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        injector.Reset();
        alsa().open = &Injector::Open;
        alsa().writei = &Injector::Writei;
        alsa().delay = &Injector::Delay;
        alsa().state = &Injector::State;
        alsa().drop = &Injector::Drop;
        alsa().close = &Injector::Close;
        // A first cycle brings up what stays for good (sanitizer threads,
        // libasound's configuration).
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        zem_tamrel_release();
        fdsBefore = zem_test::OpenFds();
        threadsBefore = zem_test::Threads();
    }

    void TearDown() override {
        injector.LetOpenGo();
        zem_tamrel_release();
        EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; }))
            << "threads left behind";
        EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; }))
            << "descriptors left behind";
        alsa() = LibasoundCalls();
        device.Clear();
    }

    // Pushes a stream in many blocks, some not a whole number of frames.
    std::string PlayStream(int blocks) {
        std::string pushed;
        for (int i = 0; i < blocks; ++i) {
            const std::string block = PatternBytes(1000 * 4 + (i % 3), static_cast<std::uint32_t>(i));
            Play(block);
            pushed += block;
        }
        return pushed;
    }

    static std::string WholeFrames(std::string bytes) {
        const std::size_t frameBytes = kChannels * kBits / 8;
        bytes.resize(bytes.size() / frameBytes * frameBytes);
        return bytes;
    }

    // After any fault: a clean cycle plays every byte and frees every block.
    void ExpectCleanCycle() {
        injector.Reset();
        device.Clear();
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        const std::string pushed = PlayStream(20);
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_LT(TimedRelease(), kStopBoundMs);
        EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed))
            << "the next cycle lost bytes";
    }

    Injector& injector = Injector::Get();
    zem_test::AlsaFileDevice device;
    int fdsBefore = 0, threadsBefore = 0;
};

TEST_F(FaultInjectionTest, DeviceErrorsMidStreamEndWithEveryBlockFreed) {
    struct Case {
        const char* what;
        Fault fault;
        bool lossless;  // recovered: every byte still arrives, in order
    } cases[] = {
        {"underrun on write", {Fault::Write, -EPIPE, 3, 4, false}, true},
        {"underrun seen by delay", {Fault::Delay, -EPIPE, 2, 3, false}, true},
        {"underrun seen by state", {Fault::State, -EPIPE, 4, 5, false}, true},
        {"suspend on write", {Fault::Write, -ESTRPIPE, 3, 4, false}, true},
        {"suspend seen by state", {Fault::State, -ESTRPIPE, 4, 5, false}, true},
        {"device gone on write", {Fault::Write, -ENODEV, 5, 0, true}, false},
        {"device gone seen by delay", {Fault::Delay, -ENODEV, 3, 0, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.Clear();
        injector.Reset(c.fault);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        std::string pushed = PlayStream(40);
        ASSERT_TRUE(AllBlocksFreed()) << "a queued block was never reported done";
        pushed += PlayStream(5);  // after the fault too
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_GE(injector.Injected(), c.fault.persists ? 1 : 2) << "the fault never came";
        EXPECT_LT(TimedRelease(), kStopBoundMs);

        const std::string captured = device.Captured(kRate, kChannels, kBits);
        if (c.lossless) {
            EXPECT_TRUE(captured == WholeFrames(pushed)) << "bytes differ";
        } else {
            EXPECT_TRUE(pushed.compare(0, captured.size(), captured) == 0) << "not a prefix";
            EXPECT_LT(captured.size(), pushed.size());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
    }
}

TEST_F(FaultInjectionTest, WriteStallLongerThanTheStopBoundLosesNothing) {
    injector.StallWrite(2, std::chrono::milliseconds(1500));
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayStream(10);
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_LT(TimedRelease(), kStopBoundMs);
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "bytes differ";
    ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
}

// Pulse, once it has run dry, goes on reporting its last delay and stays
// running: the blocks still end, and the device closes.
TEST_F(FaultInjectionTest, DelayThatStopsMovingStillEndsEveryBlock) {
    injector.StickDelay(229);
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayStream(10);
    ASSERT_TRUE(WaitUntil([] { return LiveNothrowAllocations() == 0; }, std::chrono::seconds(3)))
        << "the last blocks were never reported done";
    EXPECT_LT(TimedRelease(), kStopBoundMs);
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "bytes differ";
    ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
}

// A sound server that stops answering makes libasound's drop and close wait:
// the release still returns within its bound, and the device is given up
// once they return.
TEST_F(FaultInjectionTest, TeardownStallLongerThanTheStopBoundDoesNotHoldUpRelease) {
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayStream(10);
    ASSERT_TRUE(AllBlocksFreed());
    injector.StallTeardown(std::chrono::milliseconds(2500));
    EXPECT_LT(TimedRelease(), kStopBoundMs);
    EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; }));
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "bytes differ";
    ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
}

TEST_F(FaultInjectionTest, OpenThatNeverReturnsIsLeftWithinTheStopBound) {
    struct Case {
        const char* what;
        int heldOpen;  // 1 = the format query, 2 = the open itself
    } cases[] = {{"held in the format query", 1}, {"held in the open", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        injector.Reset();
        injector.HoldOpen(c.heldOpen);
        const auto start = Clock::now();
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0) << "init reports only the thread";
        EXPECT_LT(MillisecondsSince(start), kStopBoundMs) << "init waits for the open within a bound";
        ASSERT_TRUE(WaitUntil([&] { return injector.OpenIsHeld(); }));
        Play(PatternBytes(4000, 1));  // dropped: no device yet
        EXPECT_EQ(LiveNothrowAllocations(), 0u);

        const long took = TimedRelease();
        EXPECT_GE(took, 500) << "fifty pauses before the forced end";
        EXPECT_LT(took, kStopBoundMs);

        // The open returns to a worker that has been ended: the device it
        // opened is given up again, and the worker leaves.
        injector.LetOpenGo();
        EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; }));
        EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; }));
        ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
    }
}

// A release while the write stalls finds audio queued: it returns within its
// bound and leaves the device open, whose blocks then have no worker to free
// them (lost by design). A later release closes the device.
TEST_F(FaultInjectionTest, LeakingReleaseDuringAWriteStallReturnsWithinTheBound) {
    injector.StallWrite(1, std::chrono::milliseconds(1500));
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayStream(10);
    EXPECT_LT(TimedRelease(), kStopBoundMs);
    EXPECT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);  // ends at once: the device is still open
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // the stall ends, the audio plays
    EXPECT_EQ(LiveNothrowAllocations(), 2u * 10) << "each lost block is a header and a copy";
    EXPECT_LT(TimedRelease(), kStopBoundMs);
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "bytes differ";
}

}  // namespace
