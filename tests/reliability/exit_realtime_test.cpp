// A host that releases and returns from main right after its last push, on
// a real sound server (run under with_pulse_null_sink.sh --idle, whose sink
// holds back a new stream, and with_pipewire_null_sink.sh): the sink's
// monitor records the whole sound, from the first stream after the server
// started and again after the sink has idled; a server that stops
// answering mid-stream does not keep the host from ending.
#include "fixtures/monitor_recording.h"
#include "fixtures/stopped_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using zem_test::kMonitorRate;
using zem_test::MonitorRecording;

namespace {

constexpr int kSilenceMs = 1000, kSquareMs = 300, kLeadMs = 50;
constexpr std::size_t kSquareFrames = kMonitorRate * kSquareMs / 1000;

// Starts the host; its pid.
pid_t StartHost(const std::string& mode, int squareMs) {
    const std::string square = std::to_string(squareMs);
    const std::string silence = std::to_string(kSilenceMs), lead = std::to_string(kLeadMs);
    const pid_t host = fork();
    if (host == 0) {
        execl(ZEM_EXIT_REALTIME_HOST, ZEM_EXIT_REALTIME_HOST, ZEM_TAMREL_LIBRARY, mode.c_str(), silence.c_str(),
              square.c_str(), lead.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return host;
}

int WaitForHost(pid_t host) {
    int status = 0;
    waitpid(host, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the host under a recording of the sink and checks that the sink
// played its square wave whole.
void ExpectHeardWhole(const std::string& mode) {
    const zem_test::HeardSquare heard =
        zem_test::RecordSquare(kSquareFrames, [&] { EXPECT_EQ(WaitForHost(StartHost(mode, kSquareMs)), 0); });
    EXPECT_NEAR(heard.frames, kSquareFrames, zem_test::kEdgeFrames) << "frames of the square wave heard";
    EXPECT_LE(heard.longestGap, zem_test::kEdgeFrames) << "a gap inside it";
}

TEST(ExitRealTime, AHostThatReleasesAndReturnsAtOnceIsHeardWhole) {
    // The first stream after the server started, then one after the sink
    // has played nothing for a while.
    for (const char* mode : {"linked", "unloaded"}) {
        SCOPED_TRACE(mode);
        ExpectHeardWhole(mode);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    SCOPED_TRACE("after 10 s idle");
    ExpectHeardWhole("linked");
}

// Stopped once the sink has played some of the square wave: the host still
// ends (the library gives up on a device that takes nothing).
TEST(ExitRealTime, AServerStoppedMidStreamLetsTheHostEnd) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0) << "run under a server wrapper";
    MonitorRecording recording;
    ASSERT_TRUE(recording.Recording());
    const pid_t host = StartHost("linked", 3000);
    ASSERT_TRUE(recording.WaitForSquare(kMonitorRate / 10, std::chrono::seconds(10)));
    zem_test::StoppedServer stopped(server);
    EXPECT_EQ(WaitForHost(host), 0);
}

}  // namespace
