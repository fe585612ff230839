// Playback into a PulseAudio null sink (with_pulse_null_sink.sh starts it):
// short sounds of every length end and are freed, and a server that stops
// answering (SIGSTOP by pid) holds up neither the host nor its release.
#include "shims/allocation_counter.h"
#include "fixtures/process_counters.h"
#include "fixtures/stopped_server.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using zem_test::LiveNothrowAllocations;
using zem_test::WaitUntil;

namespace {

using zem_test::PlaySilence;

// Each pass opens playback, queues silence, waits for its blocks to be freed and only then
// releases. The second test takes its thread and descriptor baseline after one full pass, then
// times a release made while the server is stopped. With the server running again, the counts must
// return to that baseline and a further pass must play.
constexpr std::uint32_t kRate = 48000;

// Releases even when the blocks were not freed in time, so a failed pass does not leave playback
// open for the next init.
bool Cycle() {
    if (zem_tamrel_init(2, kRate, 16) != 0) return false;
    PlaySilence(50);
    const bool freed = zem_test::AllBlocksFreed(std::chrono::seconds(5));
    zem_tamrel_release();
    return freed;
}

TEST(PulseSink, ShortSoundsOfEveryLengthPlayOutAndAreFreed) {
    for (std::size_t ms : {5, 10, 30, 50, 75, 120, 250}) {
        SCOPED_TRACE(testing::Message() << ms << " ms");
        ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
        PlaySilence(ms);
        EXPECT_TRUE(zem_test::AllBlocksFreed(std::chrono::seconds(3)));
        zem_tamrel_release();
    }
}

TEST(PulseSink, StoppedServerHoldsUpNeitherReleaseNorTheNextCycle) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0);
    ASSERT_TRUE(Cycle()) << "a first cycle brings up what stays for good";
    const int threadsBefore = zem_test::Threads();
    const int fdsBefore = zem_test::OpenFds();

    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(100);
    // With nothing left queued, the timed release below measures closing against a silent server,
    // not the playing out of audio.
    ASSERT_TRUE(zem_test::AllBlocksFreed(std::chrono::seconds(5)));
    {
        zem_test::StoppedServer stopped(server);
        const auto start = std::chrono::steady_clock::now();
        zem_tamrel_release();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 2000) << "release waited for the server";
    }
    // Polled, since release may return before its thread and descriptors are gone.
    EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; }));
    EXPECT_TRUE(WaitUntil([&] { return zem_test::OpenFds() <= fdsBefore; }));
    EXPECT_TRUE(Cycle()) << "the next cycle did not play";
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}

}  // namespace
