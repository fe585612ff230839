// The exported functions, as a host uses them, on ALSA's file plugin: what
// they return, the bytes that reach the device, and the blocks left behind.
#include "shims/allocation_counter.h"
#include "fixtures/alsa_file_device.h"
#include "fixtures/process_counters.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

using zem_test::AllBlocksFreed;
using zem_test::AlsaFileDevice;
using zem_test::LiveNothrowAllocations;
using zem_test::PatternBytes;
using zem_test::Play;
using zem_test::WaitUntil;

namespace {

// Each test drives the one process-wide playback cycle through init, play and release, then reads
// what the file plugin captured. The order matters: a release with audio queued leaves the device
// open, so tests wait for their blocks to be freed before releasing, and compare captures after
// that.
class ApiTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so the release ends a cycle the test left running; after a
    // test that released already it does nothing. The captures are cleared last, once the device
    // is closed.
    void TearDown() override {
        EXPECT_TRUE(AllBlocksFreed());
        zem_tamrel_release();
        device.Clear();
    }
    AlsaFileDevice device;
};

TEST_F(ApiTest, FullCycleArrivesByteExactThenAnotherFormat) {
    struct Cycle {
        std::uint32_t channels, rate, bits;
        // The third size is no whole number of 6-byte frames: 4800 * 6 + 3 = 28803 bytes, so every
        // other block boundary splits a frame. Forty such blocks make 1152120 bytes, exactly
        // 192020 frames.
        std::size_t blockBytes;
    } cycles[] = {{2, 44100, 16, 4410 * 4}, {1, 8000, 8, 333}, {2, 48000, 24, 4800 * 6 + 3}};
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        ASSERT_EQ(zem_tamrel_init(c.channels, c.rate, c.bits), 0);
        std::string expected;
        std::string buffer;
        for (std::uint32_t i = 0; i < 40; ++i) {
            buffer = PatternBytes(c.blockBytes, i);
            Play(buffer);
            expected += buffer;
            buffer.assign(buffer.size(), '\0');  // the host reuses its buffer at once
        }
        ASSERT_TRUE(AllBlocksFreed());
        zem_tamrel_release();
        expected = zem_test::WholeFrames(expected, c.channels * c.bits / 8);
        const std::string captured = device.Captured(c.rate, c.channels, c.bits);
        EXPECT_EQ(captured.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a failure does not print both strings, 705600 bytes
        // each in the first cycle.
        EXPECT_TRUE(captured == expected) << "bytes differ";
    }
}

TEST_F(ApiTest, PlayAndReleaseWithoutACycleDoNothing) {
    zem_tamrel_release();
    Play("before init");
    // Read without waiting: a dropped block must leave no allocation behind when play returns.
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
    ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0);
    zem_tamrel_release();
    zem_tamrel_release();
    Play("after release");
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
    EXPECT_EQ(device.Captured(44100, 2, 16), "");
}

TEST_F(ApiTest, SecondInitIsRefusedAndTheFirstFormatStays) {
    ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0);
    // CWaveOut::StartThread stores the new numbers even while a worker runs, but that worker
    // opened with m_workerFormat, which a refused start leaves alone.
    EXPECT_EQ(zem_tamrel_init(1, 8000, 8), -1);
    Play(PatternBytes(4000, 1));
    ASSERT_TRUE(AllBlocksFreed());
    zem_tamrel_release();
    EXPECT_EQ(device.Captured(44100, 2, 16).size(), 4000u);
    EXPECT_EQ(device.Captured(8000, 1, 8), "");
}

TEST_F(ApiTest, RefusedFormatPlaysNothingUntilRelease) {
    EXPECT_EQ(zem_tamrel_init(1, 44100, 12), 0) << "init does not report the device's answer";
    Play(PatternBytes(1000, 1));
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
    // The worker ended when its open failed, but m_bThreadStarted stays set until StopThread, so a
    // new start is refused until then.
    EXPECT_EQ(zem_tamrel_init(2, 44100, 16), -1) << "the ended cycle still needs a release";
    zem_tamrel_release();
    ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0);
    Play(PatternBytes(1000, 2));
    ASSERT_TRUE(AllBlocksFreed());
    zem_tamrel_release();
    EXPECT_EQ(device.Captured(44100, 2, 16).size(), 1000u);
}

// The cut keeps the low 32 bits: 2^32 becomes 0 and 2^32 + 16 becomes 16. The buffer holds just 16
// bytes, so a longer read would run past its end.
TEST_F(ApiTest, NullDataIsDroppedAndLengthsAreCutTo32Bits) {
    ASSERT_EQ(zem_tamrel_init(1, 8000, 8), 0);
    zem_tamrel_play(nullptr, 100);
    EXPECT_EQ(LiveNothrowAllocations(), 0u);
    const std::string bytes = PatternBytes(16, 3);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    zem_tamrel_play(data, std::uint64_t{1} << 32);         // becomes an empty block
    zem_tamrel_play(data, (std::uint64_t{1} << 32) + 16);  // becomes 16 bytes
    ASSERT_TRUE(AllBlocksFreed());
    zem_tamrel_release();
    EXPECT_EQ(device.Captured(8000, 1, 8), bytes);
}

// ZEM_TAMREL_ALSA_DEVICE names the PCM, read anew at each open: unset or
// empty it is ALSA's default, and a PCM that does not exist plays nothing.
TEST_F(ApiTest, EachCyclePlaysOnThePcmThatTheVariableNamesAtItsOpen) {
    struct Cycle {
        const char* pcm;         // null: the variable is unset
        const char* filePrefix;  // of the PCM's capture; null: nothing plays
    };
    const Cycle cycles[] = {{"zem_other_file", "other"},
                            {nullptr, "out"},
                            {"", "out"},
                            {"zem_no_such_pcm", nullptr},
                            {"zem_other_file", "other"}};
    // A destructor, so the variable is also unset when an ASSERT leaves the test early and later
    // tests get the default PCM.
    struct Unset {
        ~Unset() { unsetenv("ZEM_TAMREL_ALSA_DEVICE"); }
    } unsetAtTheEnd;
    std::uint8_t seed = 0;
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(c.pcm == nullptr ? "unset" : c.pcm);
        if (c.pcm == nullptr) {
            unsetenv("ZEM_TAMREL_ALSA_DEVICE");
        } else {
            setenv("ZEM_TAMREL_ALSA_DEVICE", c.pcm, 1);
        }
        device.Clear();
        ASSERT_EQ(zem_tamrel_init(1, 8000, 16), 0);
        // A new seed for each cycle, 1 to 5, so bytes left from an earlier cycle cannot pass for
        // this one's.
        const std::string bytes = PatternBytes(1600, ++seed);
        Play(bytes);
        if (c.filePrefix != nullptr) {
            ASSERT_TRUE(AllBlocksFreed());
        } else {
            EXPECT_EQ(LiveNothrowAllocations(), 0u) << "a block was kept with no device open";
        }
        zem_tamrel_release();
        // Both captures are read, so audio that went to the wrong PCM shows as well as audio that
        // is missing.
        for (const char* prefix : {"out", "other"}) {
            const bool here = c.filePrefix != nullptr && std::strcmp(prefix, c.filePrefix) == 0;
            EXPECT_TRUE(device.Captured(8000, 1, 16, prefix) == (here ? bytes : "")) << prefix;
        }
    }
}

// What a host sees in ps or top: the cycle's worker and its open device's
// feeder, each by its role, and neither once released.
TEST_F(ApiTest, LibraryThreadsGoByTheirRoles) {
    const auto named = [](const char* name) {
        const std::vector<std::string> names = zem_test::ThreadNames();
        return std::count(names.begin(), names.end(), name);
    };
    ASSERT_EQ(zem_tamrel_init(2, 44100, 16), 0);
    // Polled, because each thread takes its name only once it runs.
    EXPECT_TRUE(WaitUntil([&] { return named("zem-worker") == 1 && named("zem-feeder") == 1; }));
    zem_tamrel_release();
    EXPECT_TRUE(WaitUntil([&] { return named("zem-worker") == 0 && named("zem-feeder") == 0; }));
}

TEST(Version, SameTextAtTheSameAddressFromEveryThread) {
    const char* first = zem_tamrel_get_version();
    ASSERT_NE(first, nullptr);
    // A copy, so that the last check notices if later calls rewrite the text behind the same
    // pointer.
    const std::string text = first;
    // 14 for the name, 10 for " Build at ", 8 for the time, a space, then 11 for the date: 44.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_TRUE(std::regex_match(text, std::regex("zem_player_sdk Build at [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "[ 1-3][0-9] [0-9]{4}")))
        << text;

    std::vector<std::thread> threads;
    std::vector<const char*> seen(16);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            // Each thread writes only its own element and the vector never grows, so no lock is
            // needed; the joins come before the reads.
            for (int n = 0; n < 1000; ++n) seen[i] = zem_tamrel_get_version();
        });
    for (std::thread& t : threads) t.join();
    for (const char* p : seen) EXPECT_EQ(p, first);
    EXPECT_EQ(text, first);
}

}  // namespace
