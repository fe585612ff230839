// The PipeWire output path, on a server made up behind its table of
// libpipewire calls (fake_pipewire.h), through the wave calls and the
// exported functions: the open failing at each step, blocks reported done
// in write order and never before their last frame has played, every frame
// that reached the server in order whatever the host's pace, a server that
// dies, drops the stream or stalls, the play-out at the close and at the
// exit; and the path's reckoning of what has played (stream_timeline.h).
#include "shims/allocation_counter.h"
#include "fakes/fake_pipewire.h"
#include "fixtures/path_test_fixture.h"
#include "platform.h"
#include "fixtures/process_counters.h"
#include "fixtures/release_budget.h"
#include "fixtures/test_support.h"
#include "wave/pipewire/pipewire_format.h"
#include "wave/pipewire/pipewire_stream_path.h"
#include "wave/pipewire/stream_timeline.h"
#include "fixtures/wave_test_calls.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using zem_platform::PipeWireCalls;
using zem_test::AllBlocksFreed;
using zem_test::FakePipeWire;
using zem_test::LiveNothrowAllocations;
using zem_test::WaitUntil;

namespace {

using zem_test::Block;
using zem_test::NextMessage;
using zem_test::Pcm;
using zem_test::Query;
using zem_test::TimedReleaseMs;

using Clock = std::chrono::steady_clock;
using OpenFault = FakePipeWire::OpenFault;

using PathTest = zem_test::PathTest<FakePipeWire>;
constexpr std::uint32_t kRate = PathTest::kRate, kChannels = PathTest::kChannels, kBits = PathTest::kBits;
constexpr std::size_t kFrameBytes = PathTest::kFrameBytes;
constexpr long kStopBoundMs = zem_test::kLongestRelease.count();

// Sound with no silent frame in it, so that the silence a server plays when
// the host falls behind can be told from what the host wrote.
std::string AudibleBytes(std::size_t length, std::uint32_t seed) {
    std::string bytes = zem_test::PatternBytes(length, seed);
    for (std::size_t i = 0; i < bytes.size(); i += kFrameBytes) bytes[i] = static_cast<char>(bytes[i] | 1);
    return bytes;
}

// What a server took, without the silent frames it was given.
std::string WithoutSilence(const std::string& taken) {
    std::string audible;
    for (std::size_t i = 0; i + kFrameBytes <= taken.size(); i += kFrameBytes) {
        const std::string frame = taken.substr(i, kFrameBytes);
        if (frame != std::string(kFrameBytes, '\0')) audible += frame;
    }
    return audible;
}

// Every byte of taken past the first length is silence.
bool SilentAfter(const std::string& taken, std::size_t length) {
    return taken.size() >= length && taken.find_first_not_of('\0', length) == std::string::npos;
}

class PipeWirePathTest : public PathTest {
protected:
    PipeWirePathTest() : PathTest("pipewire") {}

    // Pushes audible bytes in blocks of 10 ms; what was pushed.
    static std::string PlayAudible(int blocks, std::uint32_t seed = 0) {
        return PlayBlocksOf(blocks, seed, AudibleBytes);
    }

    // After a fault: a clean cycle plays every byte and frees every block.
    void ExpectCleanCycle() {
        Restart(FakePipeWire::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        const std::string pushed = PlayAudible(20);
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        EXPECT_TRUE(SilentAfter(fake->Taken(), pushed.size())) << "the next cycle lost bytes";
        EXPECT_TRUE(fake->Taken().compare(0, pushed.size(), pushed) == 0) << "the next cycle lost bytes";
    }
};

TEST_F(PipeWirePathTest, OpenThatFailsAtAnyStepSaysWhyAndLeavesNothing) {
    struct Case {
        const char* what;
        OpenFault fault;
        MMRESULT query, open;
    } cases[] = {
        {"no loop", OpenFault::Loop, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"no context", OpenFault::Context, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"no server", OpenFault::Core, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"a server that never answers", OpenFault::Answer, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"a server gone before it answers", OpenFault::ServerGoneAtAnswer, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"no stream", OpenFault::Stream, MMSYSERR_NOERROR, MMSYSERR_NOMEM},
        {"a stream that cannot connect", OpenFault::Connect, MMSYSERR_NOERROR, MMSYSERR_ERROR},
        {"a format the stream refuses", OpenFault::ConnectFormat, MMSYSERR_NOERROR, WAVERR_BADFORMAT},
        {"nothing failing", OpenFault::None, MMSYSERR_NOERROR, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectOpenFailing(c.fault, c.query, c.open);
    }
    fake->FailOpen(OpenFault::None);
    const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
    // Without libpipewire there is no PipeWire path.
    zem_test::ReplacedPipeWireCalls noLibrary;
    noLibrary.Replace(&PipeWireCalls::init, nullptr);
    EXPECT_EQ(Query(format), MMSYSERR_NODRIVER);
}

// A host that paces itself by its own clock from init on would otherwise
// keep the time the server takes to link the stream as latency for the
// whole stream.
TEST_F(PipeWirePathTest, InitReturnsOnceTheStreamHasHadAGraphCycle) {
    Restart(FakePipeWire::Settings{});
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    EXPECT_GE(fake->ProcessCalls(), 1) << "init returned before the stream's first cycle";
    const std::string pushed = PlayAudible(5);
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_TRUE(fake->Taken().compare(0, pushed.size(), pushed) == 0) << "bytes lost";
}

TEST_F(PipeWirePathTest, QueryTakesTheFormatsTheServerTakes) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        MMRESULT expected;
    } cases[] = {
        {"8-bit mono", Pcm(1, 8000, 8), MMSYSERR_NOERROR},
        {"24-bit packed, three channels", Pcm(3, 44100, 24), MMSYSERR_NOERROR},
        {"32-bit 7.1", Pcm(8, 96000, 32), MMSYSERR_NOERROR},
        {"64 channels", Pcm(64, 48000, 16), MMSYSERR_NOERROR},
        {"65 channels", Pcm(65, 48000, 16), WAVERR_BADFORMAT},
        {"the highest rate", Pcm(2, zem_platform::kMostPipeWireRate, 16), MMSYSERR_NOERROR},
        {"above it", Pcm(2, zem_platform::kMostPipeWireRate + 1, 16), WAVERR_BADFORMAT},
        {"12 bits", Pcm(2, 48000, 12), WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.format), c.expected) << c.what;
}

// Blocks of every length, split frames and empty ones among them, written at
// once to a server 25 ms from its device: each is reported once its last
// frame has played by the server's own clock, not before, in write order,
// and every byte reaches the server in order, then the silence of the
// play-out and its drain.
TEST_F(PipeWirePathTest, BlocksAreReportedDoneInWriteOrderOnlyOnceTheirLastFrameHasPlayed) {
    FakePipeWire::Settings settings;
    settings.delay = kRate / 40;
    Restart(settings);
    const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_OPEN);

    const std::vector<std::size_t> lengths = {1, 0, 5, 4096, 7, 3, 19200, 1, 1, 2000, 0, 9600, 6, 38400, 2};
    zem_test::Blocks blocks;
    std::vector<std::uint64_t> ends;  // the frame each block ends with
    std::string pushed;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        blocks.push_back(std::make_unique<Block>(zem_test::PatternBytes(lengths[i], static_cast<std::uint32_t>(i))));
        pushed += blocks.back()->data;
        ends.push_back(pushed.size() / kFrameBytes);
    }
    ASSERT_NO_FATAL_FAILURE(zem_test::WriteBlocks(handle, blocks));
    ASSERT_NO_FATAL_FAILURE(zem_test::TakeDoneInWriteOrder(blocks, [&](std::size_t i) {
        EXPECT_GE(fake->FramesPlayedBy(Clock::now()), ends[i]) << "block " << i << " reported before it played";
    }));
    EXPECT_EQ(waveOutClose(handle), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);

    const std::string whole = zem_test::WholeFrames(pushed, kFrameBytes);
    const std::string taken = fake->Taken();
    EXPECT_TRUE(taken.compare(0, whole.size(), whole) == 0) << "bytes differ";
    EXPECT_TRUE(SilentAfter(taken, whole.size())) << "more than silence after the last frame";
    EXPECT_TRUE(fake->DrainedAfterLastBuffer()) << "not drained before the stream was given up";
}

// Thousands of blocks that end at the same frame (one of audio, then empty
// ones) are finished at once, more than the data thread can hand over to
// the thread that notifies them in one go: every one is reported, in write
// order, and the device closes.
TEST_F(PipeWirePathTest, ThousandsOfBlocksDoneAtOnceAreAllReportedInWriteOrder) {
    const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_OPEN);
    constexpr std::size_t kBlocks = 3000;
    zem_test::Blocks blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        const std::size_t length = i == 0 ? kFrameBytes * kRate / 100 : 0;
        blocks.push_back(std::make_unique<Block>(zem_test::PatternBytes(length, static_cast<std::uint32_t>(i))));
    }
    ASSERT_NO_FATAL_FAILURE(zem_test::WriteBlocks(handle, blocks));
    ASSERT_NO_FATAL_FAILURE(zem_test::TakeDoneInWriteOrder(blocks, [](std::size_t) {}));
    EXPECT_EQ(waveOutClose(handle), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);
    EXPECT_TRUE(fake->Taken().compare(0, blocks.front()->data.size(), blocks.front()->data) == 0) << "bytes differ";
}

// A host far ahead gets the long graph cycle, and the short one again once
// it comes near and goes on writing; one that stops writing plays its last
// blocks out on the cycle it has. Every frame plays, in order.
TEST_F(PipeWirePathTest, AHostFarAheadGetsTheLongCycleAndANearOneTheShort) {
    for (const bool comesNear : {false, true}) {
        SCOPED_TRACE(comesNear ? "comes near" : "stops writing");
        Restart(FakePipeWire::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        std::string pushed = PlayAudible(100);  // 1 s at once
        ASSERT_TRUE(WaitUntil([&] { return !fake->QuantaAsked().empty(); })) << "no long cycle";
        if (comesNear) {
            // Then a block each time the stream has less than 20 ms left.
            for (int i = 0; i < 50; ++i) {
                const std::uint64_t written = pushed.size() / kFrameBytes;
                ASSERT_TRUE(WaitUntil([&] { return fake->FramesPlayedBy(Clock::now()) + kRate / 50 >= written; }));
                pushed += PlayAudible(1, static_cast<std::uint32_t>(1000 + i));
            }
        }
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        EXPECT_EQ(fake->QuantaAsked(), comesNear ? (std::vector<unsigned>{1024, 512}) : std::vector<unsigned>{1024});
        EXPECT_TRUE(WithoutSilence(fake->Taken()) == pushed) << "frames lost or out of order";
    }
}

// A host that writes in bursts with pauses longer than the stream holds:
// the stream runs dry, plays out and stops between them, each burst wakes it
// again, and every frame written reaches the server, in order, with only
// silence between.
TEST_F(PipeWirePathTest, AnUnderrunCostsSilenceNeverAudio) {
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    std::string pushed;
    for (int burst = 0; burst < 4; ++burst) {
        pushed += PlayAudible(5, static_cast<std::uint32_t>(burst * 100));
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_TRUE(WaitUntil([&] { return !fake->StreamActive(); })) << "the idle stream was left active";
    }
    // Blocks shorter than a cycle, each written as the last one plays.
    for (int i = 0; i < 20; ++i) {
        const std::string block = AudibleBytes(kFrameBytes * 100, static_cast<std::uint32_t>(1000 + i));
        zem_test::Play(block);
        pushed += block;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_TRUE(WithoutSilence(fake->Taken()) == pushed) << "frames lost or out of order";
    EXPECT_GE(fake->Drains(), 4) << "a pause without a play-out";
}

// A host that prepares its audio after init: the stream, idle since its
// first cycles, plays the first block however late it comes.
TEST_F(PipeWirePathTest, AFirstBlockLongAfterInitIsPlayedWhole) {
    for (const int lateMs : {20, 100, 1000}) {
        SCOPED_TRACE(lateMs);
        Restart(FakePipeWire::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        const std::string pushed = PlayAudible(20);
        EXPECT_TRUE(AllBlocksFreed()) << "the late blocks were never played";
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        EXPECT_TRUE(WithoutSilence(fake->Taken()) == pushed) << "frames lost or out of order";
    }
}

// A server that stalls mid-stream, the host writing on meanwhile, then
// catches up by running the cycles it missed back to back, which no sink
// plays (what they take is lost, and what the first cycle on time takes):
// the stream gives those cycles nothing, and every frame written before,
// during and after the stall plays once the graph is back on time, in
// order.
TEST_F(PipeWirePathTest, AStallTheServerCatchesUpOnCostsSilenceNeverAudio) {
    FakePipeWire::Settings settings;
    settings.catchesUp = true;
    Restart(settings);
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    std::string pushed = PlayAudible(30);
    ASSERT_TRUE(WaitUntil([&] { return fake->FramesPlayedBy(Clock::now()) >= kRate / 10; }));
    fake->Stall(true);
    pushed += PlayAudible(30, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake->Stall(false);
    pushed += PlayAudible(20, 200);
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_TRUE(WithoutSilence(fake->Taken()) == pushed) << "frames lost or out of order";
}

// The server dies, destroys the stream's node, or fails the stream while
// blocks are queued: every block is reported done at once, release returns
// within its bound, and the next cycle plays.
TEST_F(PipeWirePathTest, AStreamLostMidPlayFinishesEveryBlockAtOnce) {
    struct Case {
        const char* what;
        void (FakePipeWire::*fault)();
    } cases[] = {
        {"the server dies", &FakePipeWire::Kill},
        {"the node is destroyed", &FakePipeWire::DestroyNode},
        {"the stream fails", &FakePipeWire::FailStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart(FakePipeWire::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        PlayAudible(300);  // 3 s
        ASSERT_TRUE(WaitUntil([&] { return !fake->Taken().empty(); }));
        ((*fake).*c.fault)();
        EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks waited for a stream that is gone";
        PlayAudible(10);
        EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks written after the loss were kept";
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
    }
}

// A server that stops taking frames holds nothing up: release returns within
// its bound, leaving the device open with its audio queued (those blocks are
// never freed, by design), and once the server goes on the audio plays and a
// later release closes the device.
TEST_F(PipeWirePathTest, LeakingReleaseWhileTheServerStallsReturnsWithinItsBound) {
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayAudible(50);
    ASSERT_TRUE(WaitUntil([&] { return !fake->Taken().empty(); }));
    fake->Stall(true);
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_EQ(fake->LiveStreams(), 1) << "the close was refused";
    fake->Stall(false);
    EXPECT_TRUE(WaitUntil([&] {
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        return fake->LiveStreams() == 0;
    })) << "the device never closed";
    EXPECT_TRUE(fake->Taken().compare(0, pushed.size(), pushed) == 0) << "bytes differ";
}

// A drain the server never ends is given up after its bound: the stream
// stops, and a release meanwhile returns within its own.
TEST_F(PipeWirePathTest, ADrainThatNeverEndsIsGivenUp) {
    FakePipeWire::Settings settings;
    settings.endsDrains = false;
    for (const bool releaseAtOnce : {false, true}) {
        SCOPED_TRACE(releaseAtOnce ? "released while it drains" : "left to drain");
        Restart(settings);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        PlayAudible(5);
        ASSERT_TRUE(AllBlocksFreed());
        ASSERT_TRUE(WaitUntil([&] { return fake->Drains() > 0; }));
        if (releaseAtOnce) {
            EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !fake->StreamActive(); },
                                  std::chrono::milliseconds(zem_platform::PipeWireStreamPath::kLongestDrain) * 3));
        }
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        EXPECT_TRUE(WaitUntil([&] { return fake->LiveStreams() == 0; }));
    }
}

// Checks, once the library's exit handler has let the device play out (it
// is registered at the process's first open, after this object is made, so
// it runs first), that the server took every byte and drained.
struct ExitCheck {
    FakePipeWire* fake = nullptr;
    std::string pushed;
    ~ExitCheck() {
        if (fake == nullptr) return;
        const std::string taken = fake->Taken();
        const bool whole = taken.compare(0, pushed.size(), pushed) == 0 && SilentAfter(taken, pushed.size());
        _exit(whole && fake->DrainedAfterLastBuffer() ? 0 : 3);
    }
} g_exitCheck;

// A host that exits with audio queued is heard to the end, drained; one on
// a server that stopped taking frames still exits.
TEST_F(PipeWirePathTest, ExitPlaysOutWhatIsQueuedAndGivesUpOnAStalledServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
            g_exitCheck.pushed = PlayAudible(30);
            g_exitCheck.fake = &*fake;
            zem_tamrel_release();  // refused: the audio is queued
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
            PlayAudible(100);
            while (fake->Taken().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fake->Stall(true);
            zem_tamrel_release();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- what the path reckons has played ----

constexpr std::int64_t kMs = 1000000;  // nanoseconds
constexpr std::uint64_t kCycle = kRate / 100;

// A report of the cycle that began at ns, when the graph had not taken
// queued of the frames queued.
pw_time Report(std::int64_t ns, std::uint64_t queued, std::int64_t delay = 0) {
    pw_time time{};
    time.now = ns;
    time.rate = spa_fraction{1, kRate};
    time.delay = delay;
    time.queued = queued;
    return time;
}

TEST(StreamTimeline, CountsFromTheCycleThatTookTheNewestBufferNeverPastWhatWasTaken) {
    zem_platform::StreamTimeline timeline(kRate);
    for (int i = 0; i < 3; ++i) timeline.Queued(kCycle, kCycle);
    EXPECT_EQ(timeline.Played(pw_time{}, 0), 0u) << "no report yet";
    const pw_time first = Report(100 * kMs, 2 * kCycle);  // took the first buffer
    EXPECT_EQ(timeline.Played(first, 100 * kMs), 0u);
    EXPECT_EQ(timeline.Played(first, 105 * kMs), kCycle / 2);
    EXPECT_EQ(timeline.Played(first, 130 * kMs), kCycle) << "past what the graph took";
    const pw_time second = Report(110 * kMs, kCycle);  // took the second
    EXPECT_EQ(timeline.Played(second, 112 * kMs), kCycle + kCycle / 5);
    // A later cycle that took nothing, or a report read late: counted from
    // the cycle that took the buffer, never from a later one.
    EXPECT_EQ(timeline.Played(Report(120 * kMs, kCycle), 125 * kMs), 2 * kCycle);
    EXPECT_EQ(timeline.AudioTaken(), 2 * kCycle);
    EXPECT_EQ(timeline.Played(second, 111 * kMs), 2 * kCycle) << "a count never goes back";
    // A report from before a flush that counted the queue anew is no news.
    EXPECT_EQ(timeline.Played(Report(130 * kMs, 5 * kCycle), 150 * kMs), 2 * kCycle);
    EXPECT_EQ(timeline.AllPlayed(), 3 * kCycle);
}

TEST(StreamTimeline, LeavesOutTheDelayToTheDeviceAndTheSilenceAfterTheFrames) {
    zem_platform::StreamTimeline timeline(kRate);
    timeline.Queued(kCycle, kCycle / 4);  // a quarter of frames, then silence
    timeline.Queued(kCycle, kCycle);
    // The first buffer's cycle began at 100 ms, 5 ms from the device.
    const pw_time report = Report(100 * kMs, kCycle, kRate / 200);
    EXPECT_EQ(timeline.Played(report, 104 * kMs), 0u) << "before the delay";
    EXPECT_EQ(timeline.Played(report, 106 * kMs), kCycle / 10) << "a millisecond in";
    EXPECT_EQ(timeline.Played(report, 200 * kMs), kCycle / 4) << "the silence is no frame of the stream's";
    EXPECT_EQ(timeline.AudioQueued(), kCycle + kCycle / 4);
}

}  // namespace
