// zem-play against a device that plays in real time (run under
// tests/with_pulse_null_sink.sh): it keeps pace, its memory stays flat for a
// long file, named or through a pipe, and Ctrl-C or SIGTERM stops it at
// once.
#include "player_run.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <cstdlib>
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

// Plays seconds of silence, named on the command line or as '-' through a
// pipe, and checks that it played to the end with the device closed.
RunResult PlaySilence(const TempDir& dir, int seconds, Stdin input) {
    const std::string name = std::to_string(seconds) + (input == Stdin::Pipe ? "-piped" : "");
    const std::string openLog = dir / ("open-" + name + ".log");
    const std::string path = WriteSilence(dir, "silence-" + name + ".wav", seconds);
    const RunResult result =
        PlayerProcess({input == Stdin::Pipe ? "-" : path}, OpenLogEnvironment(openLog), path, Stderr::File, input)
            .Wait(std::chrono::seconds(2 * seconds + 10));
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "the device was left open";
    std::printf("%d s of audio%s: %.2f s wall, peak RSS %ld KiB\n", seconds,
                input == Stdin::Pipe ? " through a pipe" : "", result.wallSeconds, result.peakRssKb);
    return result;
}

// On a sound server's null sink, ALSA's default PCM is that server's
// plugin, so the library plays through the server's own stream unless
// ZEM_TAMREL_OUTPUT forces a path; --probe names the one an open takes.
TEST(RealTimeTest, ProbeNamesThePathTheLibraryTakes) {
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    ASSERT_NE(server, nullptr) << "run under a sound server's wrapper";
    const char* forced = std::getenv("ZEM_TAMREL_OUTPUT");
    const std::string expected = forced != nullptr                     ? forced
                                 : std::string(server) == "PulseAudio" ? "pulseaudio"
                                                                       : "pipewire";
    EXPECT_EQ(PlayerOutputPath({}), expected);
    // With a format, the path's own question answers.
    const RunResult probe = RunPlayer({"--probe", "--rate", "44100", "--channels", "1", "--bits", "24"}, {});
    EXPECT_EQ(probe.status, 0) << probe.errors;
    EXPECT_EQ(probe.output, expected + "\n");
}

TEST(RealTimeTest, MemoryStaysFlatForASoundFileThroughAPipe) {
    TempDir dir;
    const RunResult shortRun = PlaySilence(dir, 1, Stdin::Pipe);
    const RunResult longRun = PlaySilence(dir, 20, Stdin::Pipe);
#ifndef __SANITIZE_ADDRESS__  // its allocator keeps freed blocks cached across threads
    // The 20 s file is 7.7 MB; the player holds a few blocks of it at a time.
    EXPECT_LT(longRun.peakRssKb - shortRun.peakRssKb, 4 * 1024);
#endif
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
        run.result = PlaySilence(dir, run.seconds, Stdin::File);
    }
    // The short run is the baseline for memory; the long one shows the pace.
    EXPECT_NEAR(runs[1].result.wallSeconds, runs[1].seconds, 0.1 * runs[1].seconds + 0.3);
#ifndef __SANITIZE_ADDRESS__  // its allocator keeps freed blocks cached across threads
    // The 60 s file is 23 MB; the player holds a few blocks of it at a time.
    EXPECT_LT(runs[1].result.peakRssKb - runs[0].result.peakRssKb, 4 * 1024);
#endif
}

// Ctrl-C and SIGTERM stop it at once: the queued audio is not played out,
// and the progress line is ended before the exit.
TEST(RealTimeTest, CtrlCAndSigtermStopItAtOnce) {
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        PlayerProcess player({WriteSilence(dir, "silence.wav", 20)}, {}, "", Stderr::Terminal);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto stopped = std::chrono::steady_clock::now();
        player.Signal(c.signal);
        const RunResult run = player.Wait(std::chrono::seconds(30));
        const double secondsAfterSignal =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();

        EXPECT_EQ(run.status, c.status) << run.errors;
        ASSERT_FALSE(run.errors.empty()) << "no progress line";
        EXPECT_EQ(run.errors.back(), '\n') << "the progress line was left open";
        EXPECT_EQ(run.errors.find("zem-play:"), std::string::npos) << run.errors;
        EXPECT_LT(secondsAfterSignal, 3.0) << "it went on playing";
    }
}

}  // namespace
