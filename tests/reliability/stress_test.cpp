// Many init/play/release cycles through the exported functions, on the fake
// device (engine linked with it) or on ALSA's file plugin (the shared
// library): the host's descriptors, threads and memory must not grow.
#include "shims/allocation_counter.h"
#include "fixtures/process_counters.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#ifdef ZEM_FAKE_DEVICE
#  include "fakes/fake_wave_out.h"
#else
#  include "fixtures/alsa_file_device.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using zem_test::LiveNothrowAllocations;
using zem_test::Play;
using zem_test::WaitUntil;

namespace {

constexpr int kDefaultCycles = 10000;
constexpr int kWarmUpCycles = 200;
// Allocator arenas, cached thread stacks and libasound's configuration cache
// settle during the warm-up; real growth per cycle exceeds this at once.
constexpr std::size_t kResidentSlack = 4u << 20;

struct Footprint {
    int fds, threads;
    std::size_t resident;
};

Footprint Measure() { return {zem_test::OpenFds(), zem_test::Threads(), zem_test::ResidentBytes()}; }

class StressTest : public ::testing::Test {
protected:
#ifdef ZEM_FAKE_DEVICE
    void SetUp() override { fake.Reset(); }
    void BeforeCycle() {
        fake.Reset();
        fake.finishOnWrite = true;
    }
    zem_test::FakeWaveOut& fake = zem_test::FakeWaveOut::Get();
#else
    void BeforeCycle() {}
    zem_test::AlsaFileDevice device;
#endif

    // One cycle as a careful host runs it: the queued audio finishes before
    // the release, so the device closes and every block is freed.
    void Cycle(int i) {
        BeforeCycle();
        ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0) << "cycle " << i;
        Play(block);
        Play(block);
        Play("");
        ASSERT_TRUE(zem_test::AllBlocksFreed()) << "cycle " << i;
        zem_tamrel_release();
    }

    const std::string block = zem_test::PatternBytes(441 * 4, 7);
};

TEST_F(StressTest, ManyCyclesLeaveDescriptorsThreadsAndMemoryAsTheyWere) {
    const int cycles = zem_test::CountFromEnv("ZEM_STRESS_CYCLES", kDefaultCycles);
    int i = 0;
    for (; i < std::min(kWarmUpCycles, cycles); ++i) ASSERT_NO_FATAL_FAILURE(Cycle(i));
    const Footprint before = Measure();
    for (; i < cycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(Cycle(i));
#ifndef ZEM_FAKE_DEVICE
        if (i % 1000 == 0) device.Clear();
#endif
    }
    // An ended worker may still be on its way out of the kernel's task list.
    EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= before.threads; }));
    const Footprint after = Measure();
    std::printf("%d cycles: fds %d -> %d, threads %d -> %d, RSS %zu -> %zu KiB\n", cycles, before.fds, after.fds,
                before.threads, after.threads, before.resident >> 10, after.resident >> 10);
    EXPECT_LE(after.fds, before.fds);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.resident, before.resident + kResidentSlack);
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}

#ifdef ZEM_FAKE_DEVICE
TEST_F(StressTest, WorkerHeldInAnOpenIsForcedToEndAndTheNextCycleWorks) {
    const int threadsBefore = zem_test::Threads();
    fake.HoldOpen();
    ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0) << "init reports only the thread";
    ASSERT_TRUE(fake.OpenIsWaiting());
    Play(block);  // dropped: no device yet

    const auto start = std::chrono::steady_clock::now();
    zem_tamrel_release();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Fifty pauses of at least 10 ms each, then the forced end.
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 2000);

    // The open now fails, so the ended worker takes no handle with it.
    fake.openResult = MMSYSERR_ERROR;
    fake.LetOpenReturn();
    EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() <= threadsBefore; }))
        << "the held worker leaves once its open returns";
    EXPECT_EQ(fake.WrittenBytes(), "");

    ASSERT_NO_FATAL_FAILURE(Cycle(0));
    EXPECT_EQ(fake.WrittenBytes(), block + block);
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
}
#endif

}  // namespace
