// zem-play ends once its sound has played, and not before, on a real sound
// server (run under with_pulse_null_sink.sh --idle, whose sink holds a new
// stream back, and with_pipewire_null_sink.sh): raw audio piped into it
// all reaches ALSA (on the ALSA path), and the sink's monitor records the whole sound, for the
// first stream after the server started and for one after the sink idled.
#include "fixtures/monitor_recording.h"
#include "fixtures/stopped_server.h"
#include "player_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

using zem_test::kMonitorRate;

// The recording, once it holds a square wave of squareFrames frames (or
// has waited long enough), holds it whole and without a gap.
void ExpectSquareHeardWhole(zem_test::MonitorRecording& recording, std::size_t squareFrames) {
    recording.WaitForSquare(squareFrames, std::chrono::seconds(5));
    recording.Stop();
    const zem_test::HeardSquare heard = zem_test::FindSquare(recording.Recorded());
    EXPECT_NEAR(heard.frames, squareFrames, zem_test::kEdgeFrames) << "frames of the square wave heard";
    EXPECT_LE(heard.longestGap, zem_test::kEdgeFrames) << "a gap inside it";
}

TEST(PlayerExit, RawAudioOnStandardInputIsHeardWholeBeforeItExits) {
    constexpr std::size_t kSilence = kMonitorRate / 2, kSquare = kMonitorRate * 3 / 2;  // 2 s in all
    for (const char* round : {"first stream", "after 10 s idle"}) {
        SCOPED_TRACE(round);
        if (round[0] == 'a') std::this_thread::sleep_for(std::chrono::seconds(10));
        TempDir dir;
        const std::string input = dir / "sound.raw", openLog = dir / "open.log";
        const std::string sound = zem_test::SilenceThenSquare(kSilence, kSquare);
        WriteBytes(input, std::vector<std::uint8_t>(sound.begin(), sound.end()));

        zem_test::MonitorRecording recording;
        ASSERT_TRUE(recording.Recording()) << "the server never listed the recording";
        const RunResult run = RunPlayer({"-q", "--raw", "--rate", "44100", "--channels", "2", "--bits", "16", "-"},
                                        OpenLogEnvironment(openLog), input, Stderr::File, Stdin::Pipe);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "the device was left open";
        // Through ALSA, every frame reached it; a server's own stream is
        // judged by what was heard alone.
        if (PlayerOutputPath({}) == "alsa") {
            const std::vector<unsigned long long> written = FramesWrittenByClosedPcms(openLog);
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(*std::max_element(written.begin(), written.end()), kSilence + kSquare) << "frames taken by ALSA";
        }

        ExpectSquareHeardWhole(recording, kSquare);
    }
}

// A program that takes a while to start feeds the player: the device has
// been open and idle for that long when the first bytes come.
TEST(PlayerExit, RawAudioThatComesLateThroughAPipeIsHeardWhole) {
    constexpr std::size_t kSilence = kMonitorRate / 10, kSquare = kMonitorRate;
    TempDir dir;
    const std::string input = dir / "sound.raw";
    const std::string sound = zem_test::SilenceThenSquare(kSilence, kSquare);
    WriteBytes(input, std::vector<std::uint8_t>(sound.begin(), sound.end()));
    zem_test::MonitorRecording recording;
    ASSERT_TRUE(recording.Recording()) << "the server never listed the recording";
    const RunResult run = RunPlayer({"-q", "--raw", "--rate", "44100", "--channels", "2", "--bits", "16", "-"}, {},
                                    input, Stderr::File, Stdin::LatePipe);
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectSquareHeardWhole(recording, kSquare);
}

// The server dies under the stream (in a run of its own: the server is
// gone after it): the player says so and fails, as for a device that
// fails at the start.
TEST(PlayerServerDies, MidFileItSaysSoAndExitsOne) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0) << "run under a sound server's wrapper";
    TempDir dir;
    const std::string input = dir / "silence.raw";
    WriteBytes(input, std::vector<std::uint8_t>(kMonitorRate * 4 * 3));  // 3 s
    PlayerProcess player({"-q", "--raw", "--rate", "44100", "--channels", "2", "--bits", "16", input}, {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(server, SIGKILL), 0);
    const RunResult run = player.Wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("server stopped answering"), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

}  // namespace
