// The PulseAudio output path, on a server made up behind its table of
// libpulse calls (fake_pulseaudio.h), through the wave calls and the
// exported functions: the open failing at each step, the formats the
// server takes, blocks reported done in write order and never before their
// last frame has played, every frame in order whatever the host's pace, a
// server that dies, fails the stream or stalls, and the play-out at the
// exit.
#include "shims/allocation_counter.h"
#include "fakes/fake_pulseaudio.h"
#include "fixtures/captured_output.h"
#include "fixtures/path_test_fixture.h"
#include "platform.h"
#include "fixtures/process_counters.h"
#include "fixtures/release_budget.h"
#include "fixtures/test_support.h"
#include "wave/pulse/pulse_buffer.h"
#include "wave/pulse/pulse_connection.h"
#include "fixtures/wave_test_calls.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using zem_platform::PulseCalls;
using zem_test::AllBlocksFreed;
using zem_test::FakePulseAudio;
using zem_test::WaitUntil;

namespace {

using zem_test::Block;
using zem_test::CapturedOutput;
using zem_test::NextMessage;
using zem_test::Pcm;
using zem_test::Query;
using zem_test::TimedReleaseMs;

using Clock = std::chrono::steady_clock;
using OpenFault = FakePulseAudio::OpenFault;

using PathTest = zem_test::PathTest<FakePulseAudio>;
constexpr std::uint32_t kRate = PathTest::kRate, kChannels = PathTest::kChannels, kBits = PathTest::kBits;
constexpr std::size_t kFrameBytes = PathTest::kFrameBytes;
constexpr long kStopBoundMs = zem_test::kLongestRelease.count();

class PulsePathTest : public PathTest {
protected:
    PulsePathTest() : PathTest("pulseaudio") {}

    // Pushes patterned bytes in blocks of 10 ms; what was pushed.
    static std::string PlayBlocks(int blocks, std::uint32_t seed = 0) {
        return PlayBlocksOf(blocks, seed, zem_test::PatternBytes);
    }

    // After a fault: a clean cycle plays every byte and frees every block.
    void ExpectCleanCycle() {
        Restart(FakePulseAudio::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        const std::string pushed = PlayBlocks(20);
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        EXPECT_EQ(fake->Taken(), pushed) << "the next cycle lost bytes";
    }
};

TEST_F(PulsePathTest, OpenThatFailsAtAnyStepSaysWhyAndLeavesNothing) {
    struct Case {
        const char* what;
        OpenFault fault;
        MMRESULT query, open;
    } cases[] = {
        {"no loop", OpenFault::Loop, MMSYSERR_NOMEM, MMSYSERR_NOMEM},
        {"no context", OpenFault::Context, MMSYSERR_NOMEM, MMSYSERR_NOMEM},
        {"no server", OpenFault::NoServer, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        // Asked from a thread nothing can force to end, the open waits for
        // the server's answer PulseConnection::kAnswerWait at most.
        {"a server that never answers", OpenFault::Answer, MMSYSERR_ERROR, MMSYSERR_ERROR},
        {"a server gone before it answers", OpenFault::ServerGoneAtAnswer, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
        {"no stream", OpenFault::Stream, MMSYSERR_NOERROR, MMSYSERR_NOMEM},
        {"no sink", OpenFault::NoSink, MMSYSERR_NOERROR, MMSYSERR_NODRIVER},
        {"a stream the server never sets up", OpenFault::StreamNeverReady, MMSYSERR_NOERROR, MMSYSERR_ERROR},
        {"a format the server refuses", OpenFault::StreamFormat, MMSYSERR_NOERROR, WAVERR_BADFORMAT},
        {"nothing failing", OpenFault::None, MMSYSERR_NOERROR, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectOpenFailing(c.fault, c.query, c.open);
    }
    fake->FailOpen(OpenFault::None);
    const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
    // Without libpulse, or a call of it, there is no PulseAudio path.
    zem_test::ReplacedPulseCalls noLibrary;
    noLibrary.Replace(&PulseCalls::stream_drain, nullptr);
    EXPECT_EQ(Query(format), MMSYSERR_NODRIVER);
}

// A server that does not answer the open is waited for while the device
// is wanted: init returns within its bound all the same, blocks pushed
// meanwhile are refused, and a release (which forces the engine's worker
// to end) has the open give up and leave nothing behind.
TEST_F(PulsePathTest, AnOpenTheServerNeverAnswersEndsWithTheRelease) {
    for (const OpenFault fault : {OpenFault::Answer, OpenFault::StreamNeverReady}) {
        SCOPED_TRACE(fault == OpenFault::Answer ? "the connection" : "the stream");
        fake->FailOpen(fault);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        PlayBlocks(5);
        EXPECT_EQ(zem_test::LiveNothrowAllocations(), 0u) << "a block taken with no device open";
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        ExpectNothingLeft();
        fake->FailOpen(OpenFault::None);
    }
    ExpectCleanCycle();
}

// A server stalled at the open, for longer than any question waits
// (PulseConnection::kAnswerWait), opens the device once it answers, and
// every block pushed from then on plays.
TEST_F(PulsePathTest, AnOpenTheServerAnswersLateOpensTheDevice) {
    fake->Stall(true);
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    std::this_thread::sleep_for(zem_platform::PulseConnection::kAnswerWait + std::chrono::milliseconds(500));
    fake->Stall(false);
    ASSERT_TRUE(zem_test::WaitUntilTheDeviceTakesBlocks(kFrameBytes)) << "the device never opened";
    ASSERT_TRUE(AllBlocksFreed());
    const std::size_t before = fake->Taken().size();
    const std::string pushed = PlayBlocks(20);
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_EQ(fake->Taken().substr(before), pushed) << "blocks pushed once the device was open";
}

TEST_F(PulsePathTest, QueryTakesTheFormatsTheServerTakes) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        MMRESULT expected;
    } cases[] = {
        {"8-bit mono", Pcm(1, 8000, 8), MMSYSERR_NOERROR},
        {"24-bit packed, three channels", Pcm(3, 44100, 24), MMSYSERR_NOERROR},
        {"32-bit 7.1", Pcm(8, 96000, 32), MMSYSERR_NOERROR},
        {"the most channels", Pcm(PA_CHANNELS_MAX, 48000, 16), MMSYSERR_NOERROR},
        {"one more", Pcm(PA_CHANNELS_MAX + 1, 48000, 16), WAVERR_BADFORMAT},
        {"the highest rate", Pcm(2, PA_RATE_MAX, 16), MMSYSERR_NOERROR},
        {"12 bits", Pcm(2, 48000, 12), WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) EXPECT_EQ(Query(c.format), c.expected) << c.what;
    // The connection the last query kept goes to the next open.
    EXPECT_EQ(Query(Pcm(kChannels, kRate, kBits)), MMSYSERR_NOERROR);
    HWAVEOUT handle = nullptr;
    const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), 0u);
    EXPECT_EQ(waveOutClose(handle), 0u);
}

// Blocks of every length, split frames and empty ones among them, written at
// once to a server 25 ms from its sink's output: each is reported once its
// last frame has played by the server's clock, not before, in write order,
// and every byte reaches the server in order; nothing is printed.
TEST_F(PulsePathTest, BlocksAreReportedDoneInWriteOrderOnlyOnceTheirLastFrameHasPlayed) {
    CapturedOutput printed;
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
    EXPECT_EQ(fake->Taken(), zem_test::WholeFrames(pushed, kFrameBytes)) << "bytes differ";
    EXPECT_EQ(printed.Take(), "");
}

// A host that writes in bursts with pauses longer than the stream holds:
// the stream runs dry, plays out and is corked between them, each burst
// uncorks it again, and every frame written reaches the server, in order,
// none skipped; blocks shorter than a tick, each written as the last
// plays, as well.
TEST_F(PulsePathTest, AnUnderrunCostsSilenceNeverAudio) {
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    std::string pushed;
    for (int burst = 0; burst < 4; ++burst) {
        pushed += PlayBlocks(5, static_cast<std::uint32_t>(burst * 100));
        ASSERT_TRUE(AllBlocksFreed());
        EXPECT_GE(fake->FramesPlayedBy(Clock::now()), pushed.size() / kFrameBytes);
        EXPECT_TRUE(WaitUntil([&] { return fake->StreamCorked(); })) << "the idle stream was left playing";
    }
    for (int i = 0; i < 20; ++i) {
        const std::string block = zem_test::PatternBytes(kFrameBytes * 100, static_cast<std::uint32_t>(1000 + i));
        zem_test::Play(block);
        pushed += block;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(AllBlocksFreed());
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_EQ(fake->Taken(), pushed) << "frames lost or out of order";
    EXPECT_EQ(fake->FramesPlayedBy(Clock::now()), pushed.size() / kFrameBytes) << "frames the server skipped";
}

// The server dies, or fails the stream (its sink unloaded, the stream
// killed), while blocks are queued: every block is reported done at once,
// release returns within its bound, and the next cycle plays.
TEST_F(PulsePathTest, AStreamLostMidPlayFinishesEveryBlockAtOnce) {
    struct Case {
        const char* what;
        void (FakePulseAudio::*fault)();
    } cases[] = {
        {"the server dies", &FakePulseAudio::Kill},
        {"the stream fails", &FakePulseAudio::FailStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart(FakePulseAudio::Settings{});
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        PlayBlocks(300);  // 3 s
        ASSERT_TRUE(WaitUntil([&] { return !fake->Taken().empty(); }));
        ((*fake).*c.fault)();
        EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks waited for a stream that is gone";
        PlayBlocks(10);
        EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks written after the loss were kept";
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        ASSERT_NO_FATAL_FAILURE(ExpectCleanCycle());
    }
}

// A server that stops reading and answering holds nothing up: release
// returns within its bound, leaving the device open with its audio queued
// (those blocks are never freed, by design), and once the server goes on
// the audio plays and a later release closes the device.
TEST_F(PulsePathTest, LeakingReleaseWhileTheServerStallsReturnsWithinItsBound) {
    ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
    const std::string pushed = PlayBlocks(50);
    ASSERT_TRUE(WaitUntil([&] { return !fake->Taken().empty(); }));
    fake->Stall(true);
    EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
    EXPECT_EQ(fake->LiveStreams(), 1) << "the close was refused";
    fake->Stall(false);
    EXPECT_TRUE(WaitUntil([&] {
        EXPECT_LT(TimedReleaseMs(), kStopBoundMs);
        return fake->LiveStreams() == 0;
    })) << "the device never closed";
    EXPECT_EQ(fake->Taken(), pushed) << "bytes differ";
}

// Checks, once the library's exit handler has let the device play out (it
// is registered at the process's first open, after this object is made, so
// it runs first), that the server took every byte and drained them.
struct ExitCheck {
    FakePulseAudio* fake = nullptr;
    std::string pushed;
    ~ExitCheck() {
        if (fake == nullptr) return;
        _exit(fake->Taken() == pushed && fake->DrainedAfterLastWrite() ? 0 : 3);
    }
} g_exitCheck;

// A host that exits with audio queued is heard to the end, drained; one on
// a server that stopped answering still exits.
TEST_F(PulsePathTest, ExitPlaysOutWhatIsQueuedAndGivesUpOnAStalledServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
            g_exitCheck.pushed = PlayBlocks(30);
            g_exitCheck.fake = &*fake;
            zem_tamrel_release();  // refused: the audio is queued
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
            PlayBlocks(100);
            while (fake->Taken().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fake->Stall(true);
            zem_tamrel_release();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The buffer a stream asks for follows the host's lead: the far one only
// once the host has stayed well ahead for a while, the near one again at
// once when it comes close, and neither flaps in between.
struct LeadStep {
    int atMs;
    int leadMs;
    bool far;  // the far buffer, as of this step
};
struct LeadCase {
    const char* name;
    std::vector<LeadStep> steps;
};

class BufferFollowsTheLead : public testing::TestWithParam<LeadCase> {};

TEST_P(BufferFollowsTheLead, AsTheHostKeepsAhead) {
    zem_platform::PulseBufferChoice choice;
    const Clock::time_point start{};
    for (const LeadStep& step : GetParam().steps) {
        const zem_platform::PulseBufferSize& size =
            choice.Follow(std::chrono::milliseconds(step.leadMs), start + std::chrono::milliseconds(step.atMs));
        EXPECT_EQ(choice.Far(), step.far) << "at " << step.atMs << " ms, " << step.leadMs << " ms ahead";
        EXPECT_EQ(size.target, step.far ? zem_platform::kFarBuffer.target : zem_platform::kNearBuffer.target);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leads, BufferFollowsTheLead,
    testing::Values(
        LeadCase{"NearHostStaysNear", {{0, 20, false}, {1000, 50, false}, {5000, 79, false}}},
        LeadCase{"FarOnlyAfterStayingAhead", {{0, 100, false}, {499, 100, false}, {500, 100, true}}},
        LeadCase{"ADipRestartsTheWait",
                 {{0, 100, false}, {400, 70, false}, {450, 100, false}, {900, 100, false}, {950, 100, true}}},
        LeadCase{"FarHoldsAboveTheNearMark", {{0, 100, false}, {500, 100, true}, {600, 61, true}, {700, 90, true}}},
        LeadCase{"NearAtOnceBelowTheMark", {{0, 100, false}, {500, 100, true}, {510, 59, false}, {520, 100, false}}}),
    [](const testing::TestParamInfo<LeadCase>& info) { return std::string(info.param.name); });

TEST(BufferChoice, ResetGoesBackToNear) {
    zem_platform::PulseBufferChoice choice;
    const Clock::time_point start{};
    choice.Follow(std::chrono::milliseconds(100), start);
    choice.Follow(std::chrono::milliseconds(100), start + std::chrono::seconds(1));
    ASSERT_TRUE(choice.Far());
    choice.Reset();
    EXPECT_FALSE(choice.Far());
    // The wait starts over.
    choice.Follow(std::chrono::milliseconds(100), start + std::chrono::seconds(2));
    EXPECT_FALSE(choice.Far());
}

}  // namespace
