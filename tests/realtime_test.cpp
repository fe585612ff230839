// Playback on a device that consumes audio in real time: a sound server's
// null sink, which with_pulse_null_sink.sh or with_pipewire_null_sink.sh
// starts for this program.
#include "shims/allocation_counter.h"
#include "fixtures/stopped_server.h"
#include "platform.h"
#include "fixtures/server_commands.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using zem_test::LiveNothrowAllocations;
using zem_test::PlaybackStreams;
using zem_test::WaitUntil;

namespace {

using zem_test::PlaySilence;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo

TEST(RealTimeDevice, ShortSoundPlaysOutAndIsFreed) {
    const int before = PlaybackStreams();
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(10);  // far less than the device's buffer
    EXPECT_TRUE(zem_test::AllBlocksFreed(std::chrono::seconds(3)));
    zem_tamrel_release();
    EXPECT_EQ(PlaybackStreams(), before) << "the device closed";
}

// Blocks that finish after the worker has stopped are never freed, so this
// test leaks them by design and runs without leak detection.
TEST(RealTimeDeviceLeaking, ReleaseWithAudioQueuedKeepsTheDeviceOpenUntilALaterRelease) {
    const int before = PlaybackStreams();
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(500);
    zem_tamrel_release();
    EXPECT_EQ(PlaybackStreams(), before + 1) << "the close was refused";
    PlaySilence(100);
    EXPECT_GT(LiveNothrowAllocations(), 0u) << "the open device still takes blocks";
    EXPECT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    zem_tamrel_release();
    EXPECT_TRUE(WaitUntil(
        [&] {
            zem_tamrel_release();
            return PlaybackStreams() == before;
        },
        std::chrono::seconds(5)))
        << "a release after the audio finished closes the device";
}

TEST(RealTimeDevice, PlaybackGoesOnAfterTheDeviceRunsDry) {
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    for (int i = 0; i < 5; ++i) {
        PlaySilence(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // slower than real time
    }
    EXPECT_TRUE(zem_test::AllBlocksFreed(std::chrono::seconds(3)));
    zem_tamrel_release();
}

// Kills the sound server under a playing stream: every block is still
// reported done and freed, and release still closes the device.
TEST(RealTimeServerGone, BlocksAreFreedWhenTheDeviceDisappears) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(server, SIGKILL), 0);
    PlaySilence(100);
    EXPECT_TRUE(zem_test::AllBlocksFreed(std::chrono::seconds(5)));
    zem_tamrel_release();
    PlaySilence(100);
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "the device was closed";
}

TEST(RealTimeWaveOut, QueuedBlockCannotBeUnpreparedNorTheDeviceClosed) {
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
    std::string audio(kRate * kFrameBytes / 5, '\0');  // 200 ms
    WAVEHDR header{};
    header.lpData = &audio[0];
    header.dwBufferLength = static_cast<DWORD>(audio.size());
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), 0u);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof header), 0u);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);

    MSG message{};
    do GetMessageA(&message, nullptr, 0, 0);
    while (message.message != MM_WOM_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), 0u);
    EXPECT_EQ(waveOutClose(device), 0u);
}

}  // namespace
