// The PulseAudio path on a real server (with_pulse_null_sink.sh starts it,
// ZEM_TAMREL_OUTPUT=pulseaudio forces the path) losing the stream under a
// playing device: the stream killed (as pactl kill-sink-input would), its
// sink unloaded (pactl unload-module), the server stopped (SIGSTOP by pid) and,
// last, killed (SIGKILL by pid). Lost, every block is reported done at once,
// release returns within its bound, and the next cycle plays; stopped, the
// host and its release go on, and once the server resumes the queued audio
// plays and the device closes.
#include "shims/allocation_counter.h"
#include "fixtures/stopped_server.h"
#include "fixtures/release_budget.h"
#include "fixtures/server_commands.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

using zem_test::AllBlocksFreed;
using zem_test::LiveNothrowAllocations;
using zem_test::WaitUntil;

namespace {

using zem_test::PlaySilence;

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 48000;

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The index of this process's playback stream on the server; empty while
// it has none.
std::string OurSinkInput() {
    std::istringstream list(zem_test::CommandOutput("pactl list sink-inputs 2>/dev/null"));
    const std::string ours = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::string index;
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("Sink Input #", 0) == 0) index = line.substr(12);
        if (line.find(ours) != std::string::npos) return index;
    }
    return "";
}

// The module of the null sink the test plays on.
std::string NullSinkModule() {
    std::istringstream list(zem_test::CommandOutput("pactl list short modules 2>/dev/null"));
    for (std::string line; std::getline(list, line);)
        if (line.find("module-null-sink") != std::string::npos) return line.substr(0, line.find('\t'));
    return "";
}

// Plays 3 s and waits until the server lists the stream.
void StartStream() {
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(3000);
    ASSERT_TRUE(WaitUntil([] { return !OurSinkInput().empty(); }, std::chrono::seconds(5)));
}

// After a loss: every block done at once, later ones as well, the release
// within its bound, and a next cycle that plays and closes.
void ExpectLossHandled() {
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks waited for a stream that is gone";
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks written after the loss were kept";
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "the device was not closed";
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(3))) << "the next cycle did not play";
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
    EXPECT_TRUE(WaitUntil([] { return OurSinkInput().empty(); }, std::chrono::seconds(3))) << "a stream left";
}

// pactl (16.1) has no kill-sink-input: the server is asked as pactl would.
bool KillSinkInput(std::uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zem-test-kill");
    int result = -1;  // -1 until answered, then 1 on success
    const auto answered = [](pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; };
    bool asked = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (int i = 0; i < 10000 && result < 0; ++i) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !asked) {
                if (pa_operation* op = pa_context_kill_sink_input(context, index, answered, &result))
                    pa_operation_unref(op);
                asked = true;
            }
            pa_mainloop_iterate(loop, 1, nullptr);
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return result == 1;
}

TEST(PulseStreamLoss, TheStreamKilled) {
    ASSERT_NO_FATAL_FAILURE(StartStream());
    ASSERT_TRUE(KillSinkInput(static_cast<std::uint32_t>(std::stoul(OurSinkInput()))));
    ExpectLossHandled();
}

TEST(PulseStreamLoss, ItsSinkUnloaded) {
    const std::string module = NullSinkModule();
    ASSERT_FALSE(module.empty());
    ASSERT_NO_FATAL_FAILURE(StartStream());
    ASSERT_TRUE(Succeeds("pactl unload-module " + module));
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks waited for a stream that is gone";
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks written after the loss were kept";
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
    // With a sink again, the next cycle plays.
    ASSERT_TRUE(Succeeds("pactl load-module module-null-sink sink_name=zem_null"));
    ASSERT_EQ(zem_tamrel_init(2, kRate, 16), 0);
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(3))) << "the next cycle did not play";
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
}

// Resumes the server when the test ends, also when it fails.
class StoppedServer {
public:
    explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~StoppedServer() { kill(pid_, SIGCONT); }

private:
    pid_t pid_;
};

// Blocks never freed while the server is stopped: without leak detection.
TEST(PulseStreamLossLeaking, TheServerStoppedThenResumed) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0);
    ASSERT_NO_FATAL_FAILURE(StartStream());
    {
        StoppedServer stopped(server);
        PlaySilence(100);  // the host's write never waits on the server
        EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
        EXPECT_GT(LiveNothrowAllocations(), 0u) << "audio queued for a live server was dropped";
    }
    // Resumed, the queued audio plays out (the blocks the refused release
    // left are never freed, by design) and a release then closes the device.
    EXPECT_TRUE(WaitUntil(
        [] {
            zem_tamrel_release();
            return OurSinkInput().empty();
        },
        std::chrono::seconds(10)))
        << "the device never closed";
}

// Last: the server is gone for good.
TEST(PulseStreamLossZ, TheServerKilled) {
    const pid_t server = zem_test::SoundServerPid();
    ASSERT_GT(server, 0);
    ASSERT_NO_FATAL_FAILURE(StartStream());
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks waited for a server that is gone";
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(2))) << "blocks written after the loss were kept";
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
    EXPECT_EQ(LiveNothrowAllocations(), 0u) << "the device was not closed";
    // With no server, a next cycle holds nothing up.
    zem_tamrel_init(2, kRate, 16);
    PlaySilence(100);
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(3)));
    EXPECT_LT(zem_test::TimedReleaseMs(), zem_test::kLongestRelease.count());
}

}  // namespace
