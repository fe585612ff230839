// zem-play against a device that plays in real time (run under
// tests/with_pulse_null_sink.sh): it keeps pace, its memory stays flat for a
// long file, and Ctrl-C ends it cleanly with the device closed.
#include "player_run.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <thread>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

std::string WriteSilence(const TempDir& dir, const std::string& name, int seconds) {
    const std::string path = dir / name;
    // 32-bit frames make the file large next to what the player may hold.
    WriteSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, kChannels, kRate,
                   std::vector<std::int32_t>(static_cast<std::size_t>(seconds) * kRate * kChannels));
    return path;
}

TEST(RealTimeTest, KeepsPaceAndMemoryStaysFlatForALongFile) {
    TempDir dir;
    struct Run {
        int seconds;
        RunResult result;
    };
    std::vector<Run> runs = {{1, {}}, {60, {}}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.seconds);
        const std::string openLog = dir / ("open-" + std::to_string(run.seconds) + ".log");
        run.result = PlayerProcess({WriteSilence(dir, "silence.wav", run.seconds)}, OpenLogEnvironment(openLog))
                         .Wait(std::chrono::seconds(2 * run.seconds + 10));
        EXPECT_EQ(run.result.status, 0) << run.result.errors;
        EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "the device was left open";
        std::printf("%d s of audio: %.2f s wall, peak RSS %ld KiB\n", run.seconds, run.result.wallSeconds,
                    run.result.peakRssKb);
    }
    // The short run is the baseline for memory; the long one shows the pace.
    EXPECT_NEAR(runs[1].result.wallSeconds, runs[1].seconds, 0.1 * runs[1].seconds + 0.3);
#ifndef __SANITIZE_ADDRESS__  // its allocator keeps freed blocks cached across threads
    // The 60 s file is 23 MB; the player holds a few blocks of it at a time.
    EXPECT_LT(runs[1].result.peakRssKb - runs[0].result.peakRssKb, 4 * 1024);
#endif
}

TEST(RealTimeTest, CtrlCLetsTheQueuedAudioEndAndClosesTheDevice) {
    TempDir dir;
    const std::string openLog = dir / "open.log";
    PlayerProcess player({WriteSilence(dir, "silence.wav", 20)}, OpenLogEnvironment(openLog));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto interrupted = std::chrono::steady_clock::now();
    player.Signal(SIGINT);
    const RunResult run = player.Wait(std::chrono::seconds(30));
    const double secondsAfterSignal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();

    EXPECT_EQ(run.status, 130) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_LT(secondsAfterSignal, 3.0) << "it went on playing";
    EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "the device was left open";
}

}  // namespace
