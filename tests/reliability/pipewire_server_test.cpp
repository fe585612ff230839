// The PipeWire path on a real PipeWire server (with_pipewire_null_sink.sh
// starts one for this program, and gives its pid) when the server goes
// wrong under a stream: its node destroyed (pw-cli destroy), the server
// stopped (SIGSTOP) and the server killed. A stream that loses its node or
// its server fails the device: every block is reported done at once, long
// before it could have played, and release closes it; one whose server
// only stalls is waited for, keeps every block, and plays on once the
// server does. The host's writes never wait on the server. A killed server
// is gone for the rest of the run, so each killed case runs in a program
// of its own (the ctest entries filter them).
#include "shims/allocation_counter.h"
#include "fixtures/captured_output.h"
#include "fixtures/monitor_recording.h"
#include "fixtures/release_budget.h"
#include "fixtures/stopped_server.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using zem_test::AllBlocksFreed;
using zem_test::kMonitorRate;
using zem_test::LiveNothrowAllocations;
using zem_test::PlaybackStreams;
using zem_test::WaitUntil;

namespace {

using zem_test::PlaySilence;

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
// Queued ahead when the server goes wrong: far longer than any bound the
// test waits for a failure within.
constexpr std::size_t kQueuedMs = 10000;
// How long a failed device may take to report every block done.
constexpr std::chrono::seconds kFailureReported{3};

// The ids of the server's playback stream nodes, one a line.
std::string PlaybackNodeIds() {
    return zem_test::CommandOutput(
        "pw-cli ls Node | awk '/^\\tid /{id=$2} /media.class = \"Stream\\/Output\\/Audio\"/{print id}' | tr -d ,");
}

// Opens the device and has it play the first of queuedMs of queued audio:
// true once the server lists its stream, which it does once the stream is
// connected and active.
bool OpenAndPlay(int streamsBefore, std::size_t queuedMs = kQueuedMs) {
    if (zem_tamrel_init(2, kRate, 16) != 0) return false;
    PlaySilence(queuedMs);
    return WaitUntil([&] { return PlaybackStreams() == streamsBefore + 1; });
}

// zem_tamrel_release's duration.
std::chrono::milliseconds TimedRelease() {
    const auto start = Clock::now();
    zem_tamrel_release();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A square wave played on a new device is heard whole and without a gap.
void ExpectASquareHeardWhole() {
    constexpr std::size_t kSquareFrames = kMonitorRate * 3 / 10;
    const zem_test::HeardSquare heard = zem_test::RecordSquare(kSquareFrames, [&] {
        ASSERT_EQ(zem_tamrel_init(2, kMonitorRate, 16), 0);
        zem_test::Play(zem_test::SilenceThenSquare(kMonitorRate / 10, kSquareFrames));
        EXPECT_TRUE(AllBlocksFreed());
        zem_tamrel_release();
    });
    EXPECT_NEAR(heard.frames, kSquareFrames, zem_test::kEdgeFrames) << "frames of the square wave heard";
    EXPECT_LE(heard.longestGap, zem_test::kEdgeFrames) << "a gap inside it";
}

// The scheduling policy (without its flags) of this process's thread named
// name; -1 when no thread has that name.
int PolicyOfThreadNamed(const std::string& name) {
    const std::string ids = zem_test::CommandOutput("ls /proc/" + std::to_string(getpid()) + "/task");
    std::size_t at = 0;
    for (std::size_t end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string id = ids.substr(at, end - at);
        std::string comm;
        std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), comm);
        if (comm == name) return sched_getscheduler(std::stoi(id)) & ~SCHED_RESET_ON_FORK;
    }
    return -1;
}

// Whether the system lets this process run a thread at real-time priority.
bool RealTimeGranted() {
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return granted;
}

class PipeWireServer : public testing::Test {
protected:
    static void SetUpTestSuite() { setenv("ZEM_TAMREL_OUTPUT", "pipewire", 1); }
    void SetUp() override {
        ASSERT_GT(zem_test::SoundServerPid(), 0) << "run under with_pipewire_null_sink.sh";
        streamsBefore_ = PlaybackStreams();
        ASSERT_GE(streamsBefore_, 0);
    }
    int streamsBefore_ = 0;
};

TEST_F(PipeWireServer, ADestroyedNodeFailsTheDeviceAndTheNextOpenPlays) {
    ASSERT_TRUE(OpenAndPlay(streamsBefore_)) << "the stream never played";
    const std::string ids = PlaybackNodeIds();
    ASSERT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << "one playback stream, ours: " << ids;
    ASSERT_EQ(std::system(("pw-cli destroy " + ids.substr(0, ids.size() - 1) + " >/dev/null").c_str()), 0);
    EXPECT_TRUE(AllBlocksFreed(kFailureReported)) << "the blocks of a stream that lost its node";
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(kFailureReported)) << "blocks written to the failed device";
    EXPECT_LE(TimedRelease(), zem_test::kLongestRelease);
    EXPECT_TRUE(WaitUntil([&] { return PlaybackStreams() == streamsBefore_; })) << "the device closed";
    ExpectASquareHeardWhole();
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}

TEST_F(PipeWireServer, AStoppedServerIsWaitedForAndTheStreamPlaysOnOnceItGoesOn) {
    ASSERT_TRUE(OpenAndPlay(streamsBefore_, 1000)) << "the stream never played";
    {
        zem_test::StoppedServer stopped(zem_test::SoundServerPid());
        // The host's writes only queue: 100 of 10 ms.
        Clock::duration longestPlay{};
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            PlaySilence(10);
            longestPlay = std::max(longestPlay, Clock::now() - start);
        }
        EXPECT_LT(longestPlay, std::chrono::milliseconds(100)) << "a write waited for the server";
        // Longer than the exit gives a device that takes nothing: a server
        // that only stalls does not fail the device.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(LiveNothrowAllocations(), 0u) << "blocks done while the server was stopped";
    }
    // Every block plays once the server goes on (2 s of audio in all).
    EXPECT_TRUE(AllBlocksFreed()) << "the stream did not play on";
    EXPECT_LE(TimedRelease(), zem_test::kLongestRelease);
    EXPECT_TRUE(WaitUntil([&] { return PlaybackStreams() == streamsBefore_; })) << "the device closed";
    ExpectASquareHeardWhole();
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}

// The graph cycles run at real-time priority where the system grants it,
// so that a host's busy core does not starve them; where it refuses (the
// ctest entry without the capability), the stream plays as well and
// nothing is printed.
TEST_F(PipeWireServer, TheDataThreadRunsAtRealTimePriorityWhereTheSystemGrantsIt) {
    const bool granted = RealTimeGranted();
    zem_test::CapturedOutput printed;
    ASSERT_TRUE(OpenAndPlay(streamsBefore_, 1000)) << "the stream never played";
    EXPECT_EQ(PolicyOfThreadNamed("zem-pw-data"), granted ? SCHED_FIFO : SCHED_OTHER) << "granted: " << granted;
    EXPECT_TRUE(AllBlocksFreed());
    zem_tamrel_release();
    ExpectASquareHeardWhole();
    EXPECT_EQ(printed.Take(), "");
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}

TEST_F(PipeWireServer, KilledWhilePlayingFailsTheDevice) {
    ASSERT_TRUE(OpenAndPlay(streamsBefore_)) << "the stream never played";
    ASSERT_EQ(kill(zem_test::SoundServerPid(), SIGKILL), 0);
    EXPECT_TRUE(AllBlocksFreed(kFailureReported)) << "the blocks of a stream whose server died";
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(kFailureReported)) << "blocks written to the failed device";
    EXPECT_LE(TimedRelease(), zem_test::kLongestRelease);
    PlaySilence(100);
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "the device was closed";
    // With no server the open fails, and blocks are dropped.
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(100);
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "a device opened with no server";
    zem_tamrel_release();
}

// Idle, the stream is inactive, and no cycle would tell it of the server's
// end: the connection does.
TEST_F(PipeWireServer, KilledWhileIdleFailsTheDevice) {
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(50);
    ASSERT_TRUE(AllBlocksFreed());
    ASSERT_EQ(kill(zem_test::SoundServerPid(), SIGKILL), 0);
    // Frees blocks at once only once the device knows it failed.
    ASSERT_TRUE(WaitUntil(
        [&] {
            PlaySilence(kQueuedMs);
            return AllBlocksFreed(std::chrono::milliseconds(500));
        },
        kFailureReported))
        << "blocks written to a device whose server died";
    EXPECT_LE(TimedRelease(), zem_test::kLongestRelease);
    PlaySilence(100);
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "the device was closed";
}

}  // namespace
