// Faults injected under the ALSA wave layer, through its table of libasound
// calls: underruns, a suspend, the device going away, a write or a teardown
// that stalls for longer than the stop bound, a delay that stops moving, an
// open that is slow or never returns. Whatever happens, release returns
// within its bound, every block is reported done and freed, and the next
// cycle plays every byte in its own format.
#include "shims/allocation_counter.h"
#include "fixtures/alsa_file_device.h"
#include "platform.h"
#include "fixtures/process_counters.h"
#include "fixtures/release_budget.h"
#include "shims/replaced_alsa_calls.h"
#include "fixtures/test_support.h"
#include "shims/thread_calls.h"
#include "wave/alsa/alsa_calls.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using zem_platform::AlsaCalls;
using zem_platform::LibasoundCalls;
using zem_test::AllBlocksFreed;
using zem_test::LiveNothrowAllocations;
using zem_test::PatternBytes;
using zem_test::Play;
using zem_test::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Holds the nth call of a kind (1 = the next) until let go.
class Gate {
public:
    void Hold(int nth) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAt_ = calls_ + nth;
    }
    bool IsHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void LetGo() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAt_ = 0;
        go_.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_ = holdAt_ = 0;
    }
    // Called by the replaced libasound call.
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++calls_ != holdAt_) return;
        held_ = true;
        go_.wait(lock, [&] { return holdAt_ == 0; });
        held_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable go_;
    int calls_ = 0, holdAt_ = 0;
    bool held_ = false;
};

// Where and when libasound is made to fail. Calls are counted from the
// last Reset; a fault hits `times` calls in a row from call `at` and, with
// `every`, again each `every` calls after it; `persists` makes every call
// from `at` on fail. With `thenDelay`, the first delay query after each hit
// fails with that error (pulse's answer until its first timing update after
// a recovery).
struct Fault {
    enum Where { None, Write, Delay, State } where = None;
    int error = 0;
    int at = 0;
    int every = 0;
    bool persists = false;
    int times = 1;
    int thenDelay = 0;
};

class Injector {
public:
    // Never destroyed: a worker still held in an open when the process exits
    // must find it in place, and a condition variable with a waiter cannot
    // be destroyed.
    static Injector& Get() {
        static Injector* const injector = new Injector;
        return *injector;
    }

    void Reset(const Fault& fault = Fault{}) {
        openGate.LetGo();
        writeGate.LetGo();
        openGate.Reset();
        writeGate.Reset();
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = fault;
        writes_ = delays_ = states_ = injected_ = 0;
        delayAnswersNoNews_ = false;
        stallWriteAt_ = 0;
        teardownStall_ = std::chrono::milliseconds(0);
        stuckDelay_ = 0;
    }

    // PCMs that libasound has opened and not yet closed.
    int OpenPcms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return openPcms_;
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

    // The calls that open the device, snd_pcm_open (the format query's) and
    // snd_pcm_hw_params (the open's), and snd_pcm_writei.
    Gate openGate, writeGate;

    bool Hits(Fault::Where where) {
        std::lock_guard<std::mutex> lock(mutex_);
        int& calls = where == Fault::Write ? writes_ : where == Fault::Delay ? delays_ : states_;
        const int call = ++calls;
        if (fault_.where != where || fault_.at == 0 || call < fault_.at) return false;
        const int sinceAt = call - fault_.at;
        const bool hit =
            fault_.persists || sinceAt < fault_.times || (fault_.every > 0 && sinceAt % fault_.every < fault_.times);
        injected_ += hit;
        delayAnswersNoNews_ = delayAnswersNoNews_ || (hit && fault_.thenDelay != 0);
        return hit;
    }
    // The error a delay query meets after a hit, once; 0 for none.
    int TakeNoNewsDelay() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!delayAnswersNoNews_) return 0;
        delayAnswersNoNews_ = false;
        return fault_.thenDelay;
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
        self.openGate.Pass();
        const int result = LibasoundCalls().open(pcm, name, stream, mode);
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.openPcms_ += result == 0;
        return result;
    }

    static int HwParams(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
        Get().openGate.Pass();
        return LibasoundCalls().hw_params(pcm, params);
    }

    static snd_pcm_sframes_t Writei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
        Injector& self = Get();
        self.writeGate.Pass();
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
        Injector& self = Get();
        self.SleepTeardownStall();
        const int result = LibasoundCalls().close(pcm);
        std::lock_guard<std::mutex> lock(self.mutex_);
        --self.openPcms_;
        return result;
    }

    static int Delay(snd_pcm_t* pcm, snd_pcm_sframes_t* delay) {
        Injector& self = Get();
        if (self.Hits(Fault::Delay)) return self.Error();
        if (const int noNews = self.TakeNoNewsDelay()) return noNews;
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
    Fault fault_;
    int writes_ = 0, delays_ = 0, states_ = 0, injected_ = 0;
    bool delayAnswersNoNews_ = false;
    int openPcms_ = 0;
    int stallWriteAt_ = 0;
    std::chrono::milliseconds stall_{0};
    std::chrono::milliseconds teardownStall_{0};
    snd_pcm_sframes_t stuckDelay_ = 0;
};

constexpr std::uint32_t kChannels = 2, kRate = 44100, kBits = 16;
constexpr std::uint32_t kOtherChannels = 1, kOtherRate = 8000, kOtherBits = 8;

constexpr long kStopBoundMs = zem_test::kLongestRelease.count();

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The longest release of the run, printed at its end: the figure the
// README gives for a release under faults.
long g_longestReleaseMs = 0;

long TimedRelease() {
    const auto start = Clock::now();
    zem_tamrel_release();
    const long took = MillisecondsSince(start);
    g_longestReleaseMs = std::max(g_longestReleaseMs, took);
    return took;
}

class LongestRelease : public ::testing::Environment {
    void TearDown() override { std::printf("longest release: %ld ms\n", g_longestReleaseMs); }
};
::testing::Environment* const kLongestRelease = ::testing::AddGlobalTestEnvironment(new LongestRelease);

class FaultInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        injector.Reset();
        faults.Replace(&AlsaCalls::open, &Injector::Open).Replace(&AlsaCalls::hw_params, &Injector::HwParams);
        faults.Replace(&AlsaCalls::writei, &Injector::Writei).Replace(&AlsaCalls::delay, &Injector::Delay);
        faults.Replace(&AlsaCalls::state, &Injector::State).Replace(&AlsaCalls::drop, &Injector::Drop);
        faults.Replace(&AlsaCalls::close, &Injector::Close);
        // A first cycle brings up what stays for good (sanitizer threads,
        // libasound's configuration).
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        zem_tamrel_release();
        fdsBefore = zem_test::OpenFds();
        threadsBefore = zem_test::Threads();
    }

    void TearDown() override {
        injector.Reset();
        zem_tamrel_release();
        EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; })) << "threads left behind";
        EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; })) << "descriptors left behind";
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

    static std::string WholeFrames(const std::string& bytes) {
        return zem_test::WholeFrames(bytes, kChannels * kBits / 8);
    }

    // After any fault: a clean cycle plays every byte and frees every block.
    void ExpectCleanCycle() {
        injector.Reset();
        device.Clear();
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        const std::string pushed = PlayStream(20);
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_LT(TimedRelease(), kStopBoundMs);
        EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "the next cycle lost bytes";
    }

    // Starts a cycle, pushes ten blocks while the feeder's first write is
    // held, and releases: the audio is still queued, so the device stays
    // open. The write is let go by the caller.
    void ReleaseWithAudioQueued(std::string& pushed) {
        injector.writeGate.Hold(1);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        pushed = PlayStream(10);
        ASSERT_TRUE(WaitUntil([&] { return injector.writeGate.IsHeld(); }));
        EXPECT_LT(TimedRelease(), kStopBoundMs);
    }

    // Plays a cycle started in the other format, 8-bit mono: every byte must
    // reach a device of that format and every block be freed, leaving the
    // allocations that faults lost by design (liveAfter).
    void ExpectOtherFormatCycle(std::size_t liveAfter = 0) {
        std::string pushed;
        for (int i = 0; i < 8; ++i) {
            const std::string block = PatternBytes(500 + i, 100 + i);
            Play(block);
            pushed += block;
        }
        EXPECT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == liveAfter; }))
            << "blocks of the new cycle were not freed";
        EXPECT_LT(TimedRelease(), kStopBoundMs);
        EXPECT_TRUE(device.Captured(kOtherRate, kOtherChannels, kOtherBits) == pushed)
            << "the new cycle's bytes did not reach a device of its own format";
    }

    Injector& injector = Injector::Get();
    zem_test::ReplacedAlsaCalls faults;  // puts libasound's calls back after TearDown's release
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
        {"underrun, then no timing yet", {Fault::Write, -EPIPE, 3, 4, false, 1, -EIO}, true},
        {"two underruns in a row", {Fault::Write, -EPIPE, 3, 6, false, 2}, true},
        {"three underruns in a row", {Fault::Write, -EPIPE, 3, 8, false, 3}, true},
        {"delay query without news", {Fault::Delay, -EIO, 1, 2, false}, true},
        {"delay query to try again", {Fault::Delay, -EAGAIN, 2, 3, false}, true},
        {"underrun seen by delay", {Fault::Delay, -EPIPE, 2, 3, false}, true},
        {"underrun seen by state", {Fault::State, -EPIPE, 4, 5, false}, true},
        {"suspend on write", {Fault::Write, -ESTRPIPE, 3, 4, false}, true},
        {"suspend seen by state", {Fault::State, -ESTRPIPE, 4, 5, false}, true},
        {"device gone on write", {Fault::Write, -ENODEV, 5, 0, true}, false},
        {"device gone seen by delay", {Fault::Delay, -ENODEV, 3, 0, true}, false},
        // pipewire's plugin recovers a stream whose server was killed, and
        // the stream then underruns at every write.
        {"underrun at every write", {Fault::Write, -EPIPE, 5, 0, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.Clear();
        injector.Reset(c.fault);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        // Pushes until the fault has fired, however few calls a fast feeder
        // makes per block.
        const int faults = c.fault.persists ? 1 : 2;
        std::string pushed;
        for (int blocks = 0; injector.Injected() < faults; blocks += 5) {
            ASSERT_LT(blocks, 2000) << "the fault never came";
            pushed += PlayStream(5);
            ASSERT_TRUE(AllBlocksFreed()) << "a queued block was never reported done";
        }
        pushed += PlayStream(5);  // after the fault too
        ASSERT_TRUE(AllBlocksFreed());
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
    ASSERT_TRUE(AllBlocksFreed(std::chrono::seconds(3))) << "the last blocks were never reported done";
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
        injector.openGate.Hold(c.heldOpen);
        const auto start = Clock::now();
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0) << "init reports only the thread";
        EXPECT_LT(MillisecondsSince(start), kStopBoundMs) << "init waits for the open within a bound";
        ASSERT_TRUE(WaitUntil([&] { return injector.openGate.IsHeld(); }));
        Play(PatternBytes(4000, 1));  // dropped: no device yet
        EXPECT_EQ(LiveNothrowAllocations(), 0u);

        const long took = TimedRelease();
        EXPECT_GE(took, zem_test::kLongestWorkerStop.count()) << "every pause before the forced end";
        EXPECT_LT(took, kStopBoundMs);

        // The open returns to a worker that has been ended: the device it
        // opened is given up again, and the worker leaves.
        injector.openGate.LetGo();
        EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; }));
        EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; }));
        ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
    }
}

// A release while the write stalls finds audio queued: it returns within its
// bound and leaves the device open, whose blocks then have no worker to free
// them (lost by design). A later release closes the device.
TEST_F(FaultInjectionTest, LeakingReleaseDuringAWriteStallReturnsWithinTheBound) {
    const std::size_t liveBefore = LiveNothrowAllocations();  // earlier leaking tests' blocks
    std::string pushed;
    ASSERT_NO_FATAL_FAILURE(ReleaseWithAudioQueued(pushed));
    // The same format goes on on the open device: the new worker ends at once.
    EXPECT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    injector.writeGate.LetGo();
    // Once the audio has played, a release closes the device.
    ASSERT_TRUE(WaitUntil([&] {
        EXPECT_LT(TimedRelease(), kStopBoundMs);
        return injector.OpenPcms() == 0;
    })) << "the device never closed";
    EXPECT_EQ(LiveNothrowAllocations(), liveBefore + 2 * 10) << "each lost block is a header and a copy";
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "bytes differ";
}

// No thread can be had: init returns -1 and leaves nothing started, no
// device opened, nothing for a release to stop; the next init plays.
TEST_F(FaultInjectionTest, InitWithoutAThreadFailsAndStartsNothing) {
    const std::size_t liveBefore = LiveNothrowAllocations();
    device.Clear();
    {
        zem_test::ThreadCreationFails noThreads;
        EXPECT_EQ(zem_tamrel_init(kChannels, kRate, kBits), -1);
    }
    // At most as many: the set-up cycle's device thread may still be ending.
    EXPECT_LE(zem_test::Threads(), threadsBefore);
    EXPECT_EQ(injector.OpenPcms(), 0);
    PlayStream(4);
    EXPECT_EQ(LiveNothrowAllocations(), liveBefore) << "blocks were taken with no device";
    zem_test::TakeStopCalls();
    zem_tamrel_release();
    EXPECT_TRUE(zem_test::TakeStopCalls().empty()) << "a release stopped a worker that never started";
    EXPECT_TRUE(device.CaptureFiles().empty()) << "a device was opened";
    ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
}

// A slow open meets the release that stops its worker. It returns during
// the stop, and the worker then ends on the quit request with the device
// open; or it returns only after the worker was forced to end, while the
// next cycle runs. Either way release leaves no device open and the next
// cycle plays in its own format.
TEST_F(FaultInjectionTest, SlowOpenAtReleaseLeavesTheNextCycleItsOwnDevice) {
    enum class OpenReturns { DuringTheStop, AfterTheForcedEnd };
    struct Case {
        const char* what;
        OpenReturns returns;
    } cases[] = {{"the open returns during the stop", OpenReturns::DuringTheStop},
                 {"the open outlasts the stop", OpenReturns::AfterTheForcedEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        injector.Reset();
        device.Clear();
        injector.openGate.Hold(2);  // the open after the format query
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        ASSERT_TRUE(WaitUntil([&] { return injector.openGate.IsHeld(); }));
        if (c.returns == OpenReturns::DuringTheStop) {
            zem_test::AtNextPause([] { Injector::Get().openGate.LetGo(); });
        }
        EXPECT_LT(TimedRelease(), kStopBoundMs);
        if (c.returns == OpenReturns::DuringTheStop) {
            EXPECT_TRUE(WaitUntil([&] { return injector.OpenPcms() == 0; }))
                << "the device that opened during the stop was left open";
        }

        ASSERT_EQ(zem_tamrel_init(kOtherChannels, kOtherRate, kOtherBits), 0);
        if (c.returns == OpenReturns::AfterTheForcedEnd) {
            // The ended worker's open returns now: its device is given up
            // again without touching the running cycle.
            injector.openGate.LetGo();
            EXPECT_TRUE(WaitUntil([&] { return injector.OpenPcms() == 1; }))
                << "the ended worker's device was not given up";
        }
        ASSERT_NO_FATAL_FAILURE(ExpectOtherFormatCycle());
        EXPECT_TRUE(WaitUntil([&] { return injector.OpenPcms() == 0; }));
    }
}

// A host that returns from main without a release, while its worker is
// still in a slow open, exits normally: held there for good, or with the
// open returning while static destruction runs.
TEST_F(FaultInjectionTest, ExitWithoutReleaseDuringASlowOpenExitsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool returnsDuringExit : {false, true}) {
        SCOPED_TRACE(returnsDuringExit ? "the open returns during the exit" : "the open is held at exit");
        EXPECT_EXIT(
            {
                injector.openGate.Hold(2);
                zem_tamrel_init(kChannels, kRate, kBits);
                if (returnsDuringExit) std::thread([] { Injector::Get().openGate.LetGo(); }).detach();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A release that finds audio queued leaves the device open, and the blocks
// that finish from then on are lost by design. An init in another format is
// refused while that audio plays, so none of its blocks reach the old
// device; once the audio has played, init closes the old device and the new
// cycle plays in its own format.
TEST_F(FaultInjectionTest, LeakingReleaseWithAudioQueuedRefusesAnotherFormatUntilItHasPlayed) {
    const std::size_t liveBefore = LiveNothrowAllocations();  // earlier leaking tests' blocks
    std::string pushed;
    ASSERT_NO_FATAL_FAILURE(ReleaseWithAudioQueued(pushed));

    EXPECT_EQ(zem_tamrel_init(kOtherChannels, kOtherRate, kOtherBits), -1)
        << "a cycle in another format started on the old device";
    injector.writeGate.LetGo();
    ASSERT_TRUE(WaitUntil([] { return zem_tamrel_init(kOtherChannels, kOtherRate, kOtherBits) == 0; }))
        << "the old device never closed";
    ASSERT_NO_FATAL_FAILURE(ExpectOtherFormatCycle(liveBefore + 2 * 10));
    EXPECT_TRUE(device.Captured(kRate, kChannels, kBits) == WholeFrames(pushed)) << "the old audio differs";
}

}  // namespace
