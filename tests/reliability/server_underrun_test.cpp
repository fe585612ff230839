// A stream on a real sound server (with_pulse_null_sink.sh or
// with_pipewire_null_sink.sh starts one for this program) in which one
// write underruns: the host keeps 50 ms queued, and every frame it pushed
// still reaches ALSA, in order, and every block is freed. pulse answers
// the delay query of a stream just recovered with -EIO for a while, which
// must not end the stream.
#include "shims/allocation_counter.h"
#include "shims/replaced_alsa_calls.h"
#include "fixtures/test_support.h"
#include "wave/alsa/alsa_calls.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

using zem_platform::AlsaCalls;
using zem_platform::LibasoundCalls;
using zem_test::AllBlocksFreed;
using zem_test::PatternBytes;
using zem_test::Play;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000, kChannels = 2, kBits = 16;
constexpr std::size_t kFrameBytes = kChannels * kBits / 8;
constexpr std::chrono::milliseconds kBlock{10}, kLead{50}, kStream{2000};

// What reached ALSA, and which write is turned into an underrun.
struct Capture {
    std::mutex mutex;
    std::string accepted;  // the bytes snd_pcm_writei took, in order
    int writes = 0;
    int underrunAt = 0;
    bool underran = false;
};
Capture g_capture;

snd_pcm_sframes_t CapturingWritei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
    {
        std::lock_guard<std::mutex> lock(g_capture.mutex);
        if (++g_capture.writes == g_capture.underrunAt) {
            g_capture.underran = true;
            return -EPIPE;
        }
    }
    const snd_pcm_sframes_t written = LibasoundCalls().writei(pcm, frames, count);
    if (written > 0) {
        std::lock_guard<std::mutex> lock(g_capture.mutex);
        g_capture.accepted.append(static_cast<const char*>(frames), static_cast<std::size_t>(written) * kFrameBytes);
    }
    return written;
}

// Pushes the stream in 10 ms blocks, at most kLead ahead of real time.
std::string PushStream() {
    const std::size_t blockBytes = kRate * kFrameBytes * kBlock.count() / 1000;
    const auto start = Clock::now();
    std::string pushed;
    for (int i = 0; i * kBlock < kStream; ++i) {
        std::this_thread::sleep_until(start + i * kBlock - kLead);
        const std::string block = PatternBytes(blockBytes, static_cast<std::uint32_t>(i));
        Play(block);
        pushed += block;
    }
    return pushed;
}

TEST(ServerUnderrun, OneUnderrunLosesNoFrame) {
    for (const int underrunAt : {5, 10, 20}) {
        SCOPED_TRACE(testing::Message() << "underrun at write " << underrunAt);
        {
            std::lock_guard<std::mutex> lock(g_capture.mutex);
            g_capture.accepted.clear();
            g_capture.writes = 0;
            g_capture.underrunAt = underrunAt;
            g_capture.underran = false;
        }
        zem_test::ReplacedAlsaCalls capturing(&AlsaCalls::writei, &CapturingWritei);
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        const std::string pushed = PushStream();
        EXPECT_TRUE(AllBlocksFreed()) << "blocks were never freed";
        zem_tamrel_release();

        std::lock_guard<std::mutex> lock(g_capture.mutex);
        EXPECT_TRUE(g_capture.underran) << "the stream ended before its underrun";
        EXPECT_EQ(g_capture.accepted.size(), pushed.size()) << "frames lost";
        EXPECT_TRUE(g_capture.accepted == pushed) << "frames lost or out of order";
    }
}

}  // namespace
