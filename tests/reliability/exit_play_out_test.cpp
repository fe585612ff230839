// A process that ends with audio queued still has all of it played: each
// case runs exit_host, a host on a device that plays in real time (the file
// device, paced), in a process of its own and reads back what reached the
// device once it has exited.
#include "fixtures/alsa_file_device.h"
#include "exit_host_stream.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using zem_test::kExitHostBlockBytes;
using zem_test::kExitHostFrameBytes;
using zem_test::PatternStream;

namespace {

struct HostRun {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // its standard output
};

// Runs exit_host with these paced-device settings (VAR=value ...).
HostRun RunHost(const std::string& scenario, double seconds, const std::string& settings = "") {
    char outputPath[] = "/tmp/zem-exit-host.XXXXXX";
    const int fd = mkstemp(outputPath);
    if (fd >= 0) close(fd);
    std::ostringstream command;
    command << "env " << settings << ' ' << ZEM_EXIT_HOST << ' ' << scenario << ' ' << seconds << " >" << outputPath;
    const int status = std::system(command.str().c_str());
    HostRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputPath);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(outputPath);
    return run;
}

class ExitPlayOutTest : public ::testing::Test {
protected:
    std::string Played() const {
        return device.Captured(zem_test::kExitHostRate, zem_test::kExitHostChannels, zem_test::kExitHostBits);
    }
    // What reached the device is where the stream began.
    void ExpectStartOf(const std::string& stream) const {
        const std::string played = Played();
        EXPECT_LE(played.size(), stream.size());
        EXPECT_TRUE(stream.compare(0, played.size(), played) == 0) << "bytes differ";
    }

    zem_test::AlsaFileDevice device;
};

// Every byte pushed reaches the device before the process ends, whether the
// host released (the close is refused while audio is queued) or not, and
// also when the device holds the stream back first as an idle sound server
// does.
TEST_F(ExitPlayOutTest, QueuedAudioPlaysOutWhenTheProcessExits) {
    const struct {
        const char* scenario;
        double seconds;
        const char* settings;
    } cases[] = {
        {"release-return", 1.0, ""},
        {"return", 1.0, ""},
        {"release-return", 0.5, "ZEM_PACED_HOLD_MS=1500"},
        {"return", 0.05, "ZEM_PACED_HOLD_MS=1500"},
        {"closed-release", 0.5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scenario << ' ' << c.seconds << " s " << c.settings);
        device.Clear();
        const HostRun run = RunHost(c.scenario, c.seconds, c.settings);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Played() == PatternStream(c.seconds))
            << Played().size() << " of " << PatternStream(c.seconds).size() << " bytes played";
    }
}

// An exit from another thread while the host pushes plays out every block
// pushed before it.
TEST_F(ExitPlayOutTest, AnExitFromAnotherThreadPlaysOutWhatWasPushed) {
    const HostRun run = RunHost("exit-from-thread", 2.0);
    EXPECT_EQ(run.status, 0) << run.output;
    std::size_t pushed = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "blocks pushed before the exit: %zu", &pushed), 1) << run.output;
    ExpectStartOf(PatternStream(2.0));
    EXPECT_EQ(Played().size() % kExitHostBlockBytes, 0u);
    EXPECT_GE(Played().size() / kExitHostBlockBytes, pushed);
}

// A device that stops playing for good, never starts, or fails does not
// keep the process from ending; what reached it is whole.
TEST_F(ExitPlayOutTest, AStalledOrFailedDeviceLetsTheProcessEnd) {
    const std::size_t halfSecond = zem_test::kExitHostRate / 2;
    for (const std::string& settings :
         {"ZEM_PACED_STALL_AFTER_FRAMES=" + std::to_string(halfSecond), std::string("ZEM_PACED_HOLD_MS=60000"),
          "ZEM_PACED_FAIL_AFTER_FRAMES=" + std::to_string(halfSecond)}) {
        SCOPED_TRACE(settings);
        device.Clear();
        const HostRun run = RunHost("release-return", 1.0, settings);
        EXPECT_EQ(run.status, 0) << run.output;
        ExpectStartOf(PatternStream(1.0));
    }
}

// A forked child's exit does not wait on its parent's device: the child is
// gone while the parent's stream is still held back, and the parent's exit
// then plays it all.
TEST_F(ExitPlayOutTest, AForkedChildsExitDoesNotWaitOnItsParentsDevice) {
    const HostRun run = RunHost("fork-child-exits", 0.5, "ZEM_PACED_HOLD_MS=2500");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "frames played when the child had exited: 0\n");
    EXPECT_TRUE(Played() == PatternStream(0.5)) << Played().size() << " bytes played";
}

// An exit while the worker is still opening the device ends the process
// normally, whether the open ends during the exit (the exit waits for it)
// or only after the exit has stopped waiting.
TEST_F(ExitPlayOutTest, AnExitDuringTheOpenEndsTheProcess) {
    for (const char* settings : {"ZEM_PACED_OPEN_DELAY_MS=700", "ZEM_PACED_OPEN_DELAY_MS=3000"}) {
        SCOPED_TRACE(settings);
        const HostRun run = RunHost("exit-in-open", 0.1, settings);
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

}  // namespace
