// What a host hears of its audio through a sound server's ordinary events,
// on a real server (with_pulse_null_sink.sh or with_pipewire_null_sink.sh
// starts one for this program): a first block that comes long after init,
// a host whose lead changes mid-stream, the server stalled (SIGSTOP) mid-stream and at the open, and (on
// PulseAudio) the stream moved to another sink. Every frame the host pushes
// carries its own index, played at the server's own rate and recorded bit
// for bit (from a pipe sink the server writes itself, under the wrappers'
// --exact, or a sink's monitor), so a frame lost, repeated, out of order
// or changed shows.
#include "shims/allocation_counter.h"
#include "fixtures/monitor_recording.h"
#include "fixtures/numbered_frames.h"
#include "fixtures/server_commands.h"
#include "fixtures/stopped_server.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using zem_test::AllBlocksFreed;
using zem_test::CountNumberedFrames;
using zem_test::HeardFrames;
using zem_test::LiveNothrowAllocations;
using zem_test::MonitorRecording;
using zem_test::NumberedFrames;
using zem_test::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

unsigned ServerRate() {
    const char* rate = std::getenv("ZEM_SERVER_RATE");
    return rate == nullptr ? 0 : static_cast<unsigned>(std::atoi(rate));
}

bool OnPipeWire() {
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    return server != nullptr && std::string(server) == "PipeWire";
}

// The library plays through ALSA rather than the server's own stream.
bool OnAlsaPath() {
    const char* output = std::getenv("ZEM_TAMREL_OUTPUT");
    return output != nullptr && std::string(output) == "alsa";
}

std::size_t FramesIn(milliseconds duration) { return static_cast<std::size_t>(ServerRate() * duration.count() / 1000); }

// The host's pushes of numbered frames: block after block of blockFrames,
// from frame 0 on, after a first block of silence. A PulseAudio sink that
// starts a stream at once rewinds what it had rendered, which its monitor
// has already recorded: the monitor misses a stream's first frames (pacat's
// too), and the silence is what it misses.
class NumberedHost {
public:
    explicit NumberedHost(std::size_t total, std::size_t blockFrames = FramesIn(milliseconds(10)))
        : total_(total), blockFrames_(blockFrames) {}

    // Pushes the next block; false once every frame has been pushed.
    bool PushBlock() {
        if (!ledIn_) {
            zem_test::Play(std::string(FramesIn(kLeadIn) * zem_test::kNumberedFrameBytes, '\0'));
            ledIn_ = true;
        }
        if (pushed_ >= total_) return false;
        const std::size_t count = std::min(blockFrames_, total_ - pushed_);
        zem_test::Play(NumberedFrames(static_cast<std::uint32_t>(pushed_), count));
        pushed_ += count;
        return true;
    }
    // Pushes every frame at once.
    void PushAll() {
        while (PushBlock()) {
        }
    }
    // Pushes block after block as a host paced by its own clock does,
    // lead ahead of real time; during() is called between blocks.
    template <typename During>
    void PushPaced(milliseconds lead, During during) {
        PushPacedBy([lead](milliseconds) { return lead; }, during);
    }
    // Likewise with a lead that changes: leadAt(time since the first push).
    template <typename LeadAt, typename During>
    void PushPacedBy(LeadAt leadAt, During during) {
        const Clock::time_point start = Clock::now();
        while (pushed_ < total_) {
            const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            if (pushed_ < FramesIn(elapsed + leadAt(elapsed))) {
                PushBlock();
            } else {
                during();
                std::this_thread::sleep_for(milliseconds(2));
            }
        }
    }
    std::size_t total() const { return total_; }

private:
    static constexpr milliseconds kLeadIn{50};
    const std::size_t total_, blockFrames_;
    std::size_t pushed_ = 0;
    bool ledIn_ = false;
};

// Waits until the recording holds the last frame, then for everything the
// library holds to be freed, and counts what was heard.
HeardFrames HeardOnceFreed(MonitorRecording& recording, std::size_t total) {
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(20))) << "every block reported done";
    WaitUntil([&] { return CountNumberedFrames(recording.Recorded(), total).heard == total; }, std::chrono::seconds(3));
    // What the sink plays after the last frame is silence: a frame that
    // came late would be counted out of order.
    std::this_thread::sleep_for(milliseconds(200));
    recording.Stop();
    return CountNumberedFrames(recording.Recorded(), total);
}

class ServerEvents : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(ServerRate(), 0u) << "run under with_pulse_null_sink.sh or with_pipewire_null_sink.sh";
        ASSERT_GT(zem_test::SoundServerPid(), 0);
    }
    void TearDown() override {
        zem_tamrel_release();
        EXPECT_EQ(LiveNothrowAllocations(), 0u);
    }
};

// A host that prepares its audio after init: the stream waits for its first
// block however late it comes.
class LateFirstBlock : public ServerEvents, public testing::WithParamInterface<int> {};

TEST_P(LateFirstBlock, IsHeardWhole) {
    MonitorRecording recording("ZEM_RECORD_MONITOR_EXACT");
    ASSERT_TRUE(recording.Recording());
    ASSERT_EQ(zem_tamrel_init(2, ServerRate(), 16), 0);
    std::this_thread::sleep_for(milliseconds(GetParam()));
    NumberedHost host(FramesIn(milliseconds(1000)));
    host.PushAll();
    const HeardFrames heard = HeardOnceFreed(recording, host.total());
    EXPECT_TRUE(heard.Whole()) << heard;
}

INSTANTIATE_TEST_SUITE_P(AfterInit, LateFirstBlock, testing::Values(20, 100, 1000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// A host far ahead, then close, then far again, in one stream (a player
// that fills its buffer, then one that catches up after a hitch): every
// frame is heard once and in order, whatever the stream's buffer does.
TEST_F(ServerEvents, LeadChangingMidStreamIsHeardWhole) {
    MonitorRecording recording("ZEM_RECORD_MONITOR_EXACT");
    ASSERT_TRUE(recording.Recording());
    ASSERT_EQ(zem_tamrel_init(2, ServerRate(), 16), 0);
    NumberedHost host(FramesIn(milliseconds(4000)));
    host.PushPacedBy(
        [](milliseconds elapsed) {
            return elapsed < milliseconds(1500) || elapsed >= milliseconds(2500) ? milliseconds(150) : milliseconds(20);
        },
        [] {});
    const HeardFrames heard = HeardOnceFreed(recording, host.total());
    EXPECT_TRUE(heard.Whole()) << heard;
}

// The server stops for a while in the middle of a stream, the host pushing
// on by its own clock; what was pushed meanwhile plays once the server
// goes on. A sink driven by a timer then runs the cycles it missed back to
// back, faster than it plays them: the native PipeWire path gives those
// cycles nothing and loses no frame; elsewhere (pw-play loses frames there
// too, and so does a PulseAudio stream under ASan) a stall costs at most
// its own length. Nothing is ever heard twice or out of order on
// PulseAudio. PipeWire's graph, catching up, now and then plays a cycle's
// buffer twice or mixes one for its ALSA plugin (and pw-play).
class StalledMidStream : public ServerEvents, public testing::WithParamInterface<int> {};

TEST_P(StalledMidStream, CostsSilenceNeverAudio) {
    const milliseconds stall(GetParam());
    MonitorRecording recording("ZEM_RECORD_MONITOR_EXACT");
    ASSERT_TRUE(recording.Recording());
    ASSERT_EQ(zem_tamrel_init(2, ServerRate(), 16), 0);
    NumberedHost host(FramesIn(milliseconds(3000) + stall));
    const Clock::time_point stopAt = Clock::now() + milliseconds(1000);
    std::unique_ptr<zem_test::StoppedServer> stopped;
    bool resumed = false;
    // The host keeps pushing by its own clock meanwhile.
    host.PushPaced(milliseconds(100), [&] {
        if (!stopped && !resumed && Clock::now() >= stopAt)
            stopped = std::make_unique<zem_test::StoppedServer>(zem_test::SoundServerPid());
        if (stopped && Clock::now() >= stopAt + stall) {
            stopped.reset();
            resumed = true;
        }
    });
    stopped.reset();
    const HeardFrames heard = HeardOnceFreed(recording, host.total());
    EXPECT_LE(heard.Lost(), FramesIn(stall)) << heard;
    if (OnPipeWire() && !OnAlsaPath()) {
        EXPECT_TRUE(heard.Whole()) << heard;
    }
    if (!OnPipeWire()) {
        EXPECT_EQ(heard.repeated, 0u) << heard;
        EXPECT_EQ(heard.outOfOrder, 0u) << heard;
        EXPECT_EQ(heard.corrupted, 0u) << heard;
    }
}

INSTANTIATE_TEST_SUITE_P(Server, StalledMidStream, testing::Values(500, 3000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// The server stops just before init and answers only after init has
// returned: the open goes on until it does, and once the device is open
// every frame pushed is heard.
class StalledAtOpen : public ServerEvents, public testing::WithParamInterface<int> {};

TEST_P(StalledAtOpen, OpensOnceTheServerAnswers) {
    MonitorRecording recording("ZEM_RECORD_MONITOR_EXACT");
    ASSERT_TRUE(recording.Recording());
    {
        zem_test::StoppedServer stopped(zem_test::SoundServerPid());
        const Clock::time_point resumeAt = Clock::now() + milliseconds(GetParam());
        ASSERT_EQ(zem_tamrel_init(2, ServerRate(), 16), 0);
        std::this_thread::sleep_until(resumeAt);
    }
    ASSERT_TRUE(zem_test::WaitUntilTheDeviceTakesBlocks(zem_test::kNumberedFrameBytes, std::chrono::seconds(5)))
        << "the device never opened";
    // 50 ms blocks, as a host paced by its own clock.
    NumberedHost host(FramesIn(milliseconds(2000)), FramesIn(milliseconds(50)));
    host.PushPaced(milliseconds(150), [] {});
    const HeardFrames heard = HeardOnceFreed(recording, host.total());
    EXPECT_EQ(heard.repeated + heard.outOfOrder + heard.corrupted, 0u) << heard;
    // PulseAudio's pipe sink, going on, writes the time it missed at once
    // and drops what its pipe has no room for: on a starved machine frames
    // of a stream just started can go with it, as after a stall mid-stream.
    if (OnPipeWire()) {
        EXPECT_TRUE(heard.Whole()) << heard;
    } else {
        EXPECT_LE(heard.Lost(), FramesIn(milliseconds(GetParam()))) << heard;
    }
}

INSTANTIATE_TEST_SUITE_P(Server, StalledAtOpen, testing::Values(1200, 3000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// The stream is moved to another sink while it plays: what the first sink
// did not play, the other does. Sinks that render ahead and rewind (null
// sinks, as sound cards do) show what a move costs; their monitors also
// miss what a rewind renders again, so pacat loses 50 to 130 ms here.
class MovedStream : public ServerEvents, public testing::WithParamInterface<int> {};

TEST_P(MovedStream, KeepsItsAudio) {
    const char* move = std::getenv("ZEM_MOVE_TO_OTHER_SINK");
    const char* moveBack = std::getenv("ZEM_MOVE_TO_FIRST_SINK");
    ASSERT_TRUE(move != nullptr && moveBack != nullptr) << "run under with_pulse_null_sink.sh";
    // The server's other streams go back to the first sink, which would
    // otherwise idle and hold the next stream back.
    const std::unique_ptr<const char, void (*)(const char*)> back(
        moveBack, [](const char* command) { EXPECT_EQ(std::system(command), 0); });
    MonitorRecording first("ZEM_RECORD_MONITOR_EXACT"), other("ZEM_RECORD_OTHER_EXACT");
    ASSERT_TRUE(first.Recording());
    ASSERT_TRUE(other.Recording());
    ASSERT_EQ(zem_tamrel_init(2, ServerRate(), 16), 0);
    NumberedHost host(FramesIn(milliseconds(3000)));
    const Clock::time_point moveAt = Clock::now() + milliseconds(1000);
    bool moved = false;
    host.PushPaced(milliseconds(GetParam()), [&] {
        if (moved || Clock::now() < moveAt) return;
        moved = true;
        ASSERT_EQ(std::system(move), 0);
    });
    EXPECT_TRUE(AllBlocksFreed(std::chrono::seconds(20))) << "every block reported done";
    std::this_thread::sleep_for(milliseconds(300));
    first.Stop();
    other.Stop();
    // Both sinks played some of it.
    EXPECT_GT(CountNumberedFrames(first.Recorded(), host.total()).heard, 0u) << "nothing heard before the move";
    EXPECT_GT(CountNumberedFrames(other.Recorded(), host.total()).heard, 0u) << "the stream never moved";
    const HeardFrames heard = CountNumberedFrames(first.Recorded() + other.Recorded(), host.total());
    EXPECT_EQ(heard.repeated + heard.outOfOrder + heard.corrupted, 0u) << heard;
    // No more than pacat loses under the same move.
    EXPECT_LE(heard.Lost(), FramesIn(milliseconds(200))) << heard;
}

INSTANTIATE_TEST_SUITE_P(HostLead, MovedStream, testing::Values(50, 1000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
