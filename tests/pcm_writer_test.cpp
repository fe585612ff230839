// The PCM writer against a device made of plain functions in the table of
// libasound calls: no thread and no clock, the test says what time it is.
#include "shims/replaced_alsa_calls.h"
#include "fixtures/test_support.h"
#include "wave/alsa/alsa_calls.h"
#include "wave/alsa/pcm_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using zem_platform::AlsaCalls;
using zem_platform::PcmWriter;
using Outcome = PcmWriter::Outcome;

namespace {

constexpr unsigned kRate = 1000;  // a frame a millisecond
constexpr unsigned kFrameBytes = 4;
constexpr snd_pcm_uframes_t kPeriodFrames = 25;
constexpr snd_pcm_uframes_t kBufferFrames = 100;

// What the device did and what it will answer.
struct FakeDevice {
    std::string accepted;              // the bytes writei took, in order
    int writes = 0;                    // writei calls that took frames
    snd_pcm_uframes_t room = 1000000;  // frames writei takes until full
    std::vector<int> writeErrors;      // the next writei calls fail with these
    snd_pcm_state_t state = SND_PCM_STATE_PREPARED;
    snd_pcm_sframes_t delay = 0;
    std::vector<int> delayErrors;  // the next delay calls fail with these
    int recoverResult = 0;
    int recovers = 0, starts = 0, drops = 0, drains = 0, prepares = 0;
    // What snd_pcm_drain answers: 0 (played out, the device set up), -EAGAIN
    // (draining in the background) or an error.
    int drainResult = 0;
};
FakeDevice g_device;

snd_pcm_sframes_t Writei(snd_pcm_t*, const void* frames, snd_pcm_uframes_t count) {
    if (!g_device.writeErrors.empty()) {
        const int error = g_device.writeErrors.front();
        g_device.writeErrors.erase(g_device.writeErrors.begin());
        return error;
    }
    const snd_pcm_uframes_t taken = std::min(count, g_device.room);
    if (taken == 0) return -EAGAIN;
    g_device.room -= taken;
    g_device.accepted.append(static_cast<const char*>(frames), taken * kFrameBytes);
    ++g_device.writes;
    return static_cast<snd_pcm_sframes_t>(taken);
}
snd_pcm_state_t State(snd_pcm_t*) { return g_device.state; }
int Delay(snd_pcm_t*, snd_pcm_sframes_t* delay) {
    if (!g_device.delayErrors.empty()) {
        const int error = g_device.delayErrors.front();
        g_device.delayErrors.erase(g_device.delayErrors.begin());
        return error;
    }
    *delay = g_device.delay;
    return 0;
}
int Start(snd_pcm_t*) {
    ++g_device.starts;
    g_device.state = SND_PCM_STATE_RUNNING;
    return 0;
}
int Recover(snd_pcm_t*, int, int) {
    ++g_device.recovers;
    if (g_device.recoverResult != 0) return g_device.recoverResult;
    g_device.state = SND_PCM_STATE_PREPARED;
    return 0;
}
int Drop(snd_pcm_t*) {
    ++g_device.drops;
    g_device.state = SND_PCM_STATE_SETUP;
    return 0;
}
int Prepare(snd_pcm_t*) {
    ++g_device.prepares;
    g_device.state = SND_PCM_STATE_PREPARED;
    return 0;
}
int Drain(snd_pcm_t*) {
    ++g_device.drains;
    if (g_device.drainResult == 0) g_device.state = SND_PCM_STATE_SETUP;
    if (g_device.drainResult == -EAGAIN) g_device.state = SND_PCM_STATE_DRAINING;
    return g_device.drainResult;
}

class PcmWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_device = FakeDevice{};
        fakeDevice.Replace(&AlsaCalls::writei, &Writei).Replace(&AlsaCalls::state, &State);
        fakeDevice.Replace(&AlsaCalls::delay, &Delay).Replace(&AlsaCalls::start, &Start);
        fakeDevice.Replace(&AlsaCalls::recover, &Recover).Replace(&AlsaCalls::drop, &Drop);
        fakeDevice.Replace(&AlsaCalls::prepare, &Prepare).Replace(&AlsaCalls::drain, &Drain);
    }

    // Offers every piece whole, then flushes.
    static void OfferAll(PcmWriter& writer, const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
            std::size_t taken = 0;
            ASSERT_EQ(writer.Offer(piece.data(), piece.size(), t0, taken), Outcome::AllTaken);
            ASSERT_EQ(taken, piece.size());
        }
        ASSERT_EQ(writer.Flush(t0), Outcome::AllTaken);
    }

    zem_test::ReplacedAlsaCalls fakeDevice;
    zem_platform::OpenedPcm pcm{nullptr, kBufferFrames, kPeriodFrames};
    zem_platform::PcmFormat format{zem_platform::SampleKind::S16LE, 2, kRate, kFrameBytes};
    static constexpr PcmWriter::Clock::time_point t0{};
};

// Pieces shorter than a period go to the device together; longer ones
// straight from the caller; frames split across pieces are joined. What the
// device gets is the byte stream, whole frames only, in order.
TEST_F(PcmWriterTest, SmallPiecesAreGatheredAndTheByteStreamStaysWhole) {
    const std::size_t period = kPeriodFrames * kFrameBytes;
    struct Case {
        const char* what;
        std::vector<std::size_t> lengths;
        int writes;  // writei calls that took frames
    } cases[] = {
        {"ten short blocks, one write", {40, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 1},
        {"short blocks beyond the staging buffer", std::vector<std::size_t>(12, 60), 2},
        {"a long block goes straight", {period * 3}, 1},
        {"a part frame, then a long block", {6, period * 2 + 3, 7}, 3},
        {"empty and one-byte pieces", {0, 1, 0, 1, 1, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PcmWriter writer(pcm, format);
        std::vector<std::string> pieces;
        std::string stream;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            pieces.push_back(zem_test::PatternBytes(c.lengths[i], static_cast<std::uint32_t>(i)));
            stream += pieces.back();
        }
        ASSERT_NO_FATAL_FAILURE(OfferAll(writer, pieces));
        stream = zem_test::WholeFrames(stream, kFrameBytes);
        EXPECT_TRUE(g_device.accepted == stream) << "bytes differ";
        EXPECT_EQ(g_device.writes, c.writes);
        EXPECT_EQ(writer.FramesTaken(), stream.size() / kFrameBytes);
        EXPECT_EQ(writer.FramesWritten(), stream.size() / kFrameBytes);
    }
}

TEST_F(PcmWriterTest, FullDeviceTakesTheRestLaterWithoutLosingAByte) {
    PcmWriter writer(pcm, format);
    g_device.room = 10;
    const std::string block = zem_test::PatternBytes(kPeriodFrames * kFrameBytes * 2, 7);
    std::size_t taken = 0;
    EXPECT_EQ(writer.Offer(block.data(), block.size(), t0, taken), Outcome::DeviceFull);
    EXPECT_EQ(taken, 10 * kFrameBytes);
    g_device.room = 1000;
    std::size_t rest = 0;
    EXPECT_EQ(writer.Offer(block.data() + taken, block.size() - taken, t0, rest), Outcome::AllTaken);
    EXPECT_EQ(taken + rest, block.size());
    EXPECT_TRUE(g_device.accepted == block);
}

// An underrun or a suspend is recovered and the same frames written again,
// however often it comes back to back; a write that keeps underrunning
// leaves its frames for the next look. Only a device that is gone, or whose
// recovery fails, has failed.
TEST_F(PcmWriterTest, UnderrunsCostNoFramesAndOnlyAGoneDeviceHasFailed) {
    const std::string block = zem_test::PatternBytes(kPeriodFrames * kFrameBytes * 2, 3);
    const std::vector<int> underrunEveryTry(PcmWriter::kRecoveriesPerWrite, -EPIPE);
    struct Case {
        const char* what;
        std::vector<int> errors;
        int recoverResult;
        Outcome first;  // the first offer's outcome; a second takes the rest
    } cases[] = {
        {"underrun", {-EPIPE}, 0, Outcome::AllTaken},
        {"suspend", {-ESTRPIPE}, 0, Outcome::AllTaken},
        {"interrupted", {-EINTR}, 0, Outcome::AllTaken},
        {"two underruns in a row", {-EPIPE, -EPIPE}, 0, Outcome::AllTaken},
        {"three underruns in a row", {-EPIPE, -EPIPE, -EPIPE}, 0, Outcome::AllTaken},
        {"three underruns and a suspend in a row", {-EPIPE, -EPIPE, -ESTRPIPE, -EPIPE}, 0, Outcome::DeviceFull},
        {"an underrun at every try", underrunEveryTry, 0, Outcome::DeviceFull},
        {"the recovery fails", {-EPIPE}, -EIO, Outcome::DeviceFailed},
        {"device gone", {-ENODEV}, 0, Outcome::DeviceFailed},
        {"bad state", {-EBADFD}, 0, Outcome::DeviceFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PcmWriter writer(pcm, format);
        g_device.writeErrors = c.errors;
        g_device.recoverResult = c.recoverResult;
        std::size_t taken = 0;
        EXPECT_EQ(writer.Offer(block.data(), block.size(), t0, taken), c.first);
        if (c.first == Outcome::DeviceFailed) continue;
        std::size_t rest = 0;
        EXPECT_EQ(writer.Offer(block.data() + taken, block.size() - taken, t0, rest), Outcome::AllTaken);
        EXPECT_TRUE(g_device.accepted == block) << "bytes differ";
    }
}

// A device that underruns at every write after its recovery (pipewire's
// plugin, once its server was killed) has failed once that has gone on for
// the bound; one that only stays full (a stalled server) never has.
TEST_F(PcmWriterTest, RecoveriesWithoutAFrameWrittenFailOnlyAfterTheBound) {
    using std::chrono::milliseconds;
    const std::string block = zem_test::PatternBytes(kPeriodFrames * kFrameBytes, 4);
    const milliseconds past = PcmWriter::kLongestRecovery + milliseconds(1);
    struct Case {
        const char* what;
        int error;  // of every write
        Outcome past;
    } cases[] = {{"underrun at every write", -EPIPE, Outcome::DeviceFailed},
                 {"device full at every write", -EAGAIN, Outcome::DeviceFull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PcmWriter writer(pcm, format);
        g_device.writeErrors.assign(1000, c.error);
        std::size_t taken = 0;
        for (const milliseconds at : {milliseconds(0), milliseconds(500), PcmWriter::kLongestRecovery}) {
            EXPECT_EQ(writer.Offer(block.data(), block.size(), t0 + at, taken), Outcome::DeviceFull);
        }
        EXPECT_EQ(writer.Offer(block.data(), block.size(), t0 + past, taken), c.past);
        EXPECT_EQ(taken, 0u);
    }
}

// A delay query that fails otherwise than with an underrun or a suspend
// (pulse's -EIO until its first timing update after a prepare) is no news:
// the count stays, the device is still started and later reports again.
TEST_F(PcmWriterTest, DelayQueryWithoutNewsKeepsTheCountAndTheDeviceStarts) {
    struct Case {
        const char* what;
        int error;
        bool failed;
    } cases[] = {{"no timing yet", -EIO, false},
                 {"try again", -EAGAIN, false},
                 {"device gone", -ENODEV, true},
                 {"bad state", -EBADFD, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PcmWriter writer(pcm, format);
        ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {std::string(80 * kFrameBytes, '\0')}));
        g_device.delayErrors = {c.error, c.error};
        ASSERT_TRUE(writer.StartIfPrepared(t0));
        EXPECT_EQ(g_device.starts, 1) << "a device with frames written is started";
        std::uint64_t played = 0;
        EXPECT_EQ(writer.PlayedFrames(t0, played), !c.failed);
        if (c.failed) continue;
        EXPECT_EQ(played, 0u);
        g_device.delay = 30;
        ASSERT_TRUE(writer.PlayedFrames(t0, played));  // still no news
        EXPECT_EQ(played, 0u);
        ASSERT_TRUE(writer.PlayedFrames(t0, played));
        EXPECT_EQ(played, 50u);
    }
}

TEST_F(PcmWriterTest, DisconnectedDeviceHasFailed) {
    PcmWriter writer(pcm, format);
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {std::string(80 * kFrameBytes, '\0')}));
    g_device.state = SND_PCM_STATE_DISCONNECTED;
    std::uint64_t played = 0;
    EXPECT_FALSE(writer.PlayedFrames(t0, played));
}

TEST_F(PcmWriterTest, PlayedFramesFollowTheDelayAndAnUnderrunEndsWhatWasWritten) {
    PcmWriter writer(pcm, format);
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {std::string(80 * kFrameBytes, '\0')}));
    g_device.delay = 80;  // all of it, before the start
    ASSERT_TRUE(writer.StartIfPrepared(t0));
    EXPECT_EQ(g_device.starts, 1) << "a short sound is started by hand";
    std::uint64_t played = 0;
    g_device.delay = 30;
    ASSERT_TRUE(writer.PlayedFrames(t0, played));
    EXPECT_EQ(played, 50u);
    g_device.state = SND_PCM_STATE_XRUN;
    ASSERT_TRUE(writer.PlayedFrames(t0, played));
    EXPECT_EQ(played, 80u);
    EXPECT_EQ(g_device.recovers, 1);
}

// Some plugins never let the delay of a drained device reach zero: it stays
// put, or swings around the server's own latency. Once the first promise
// since the last write is overdue by the margin, everything counts as played.
TEST_F(PcmWriterTest, DelayThatNeverRunsOutCountsAsPlayedOnceItsPromiseIsOverdue) {
    using std::chrono::milliseconds;
    const std::vector<snd_pcm_sframes_t> stuck = {40, 40, 40, 40};
    const std::vector<snd_pcm_sframes_t> swinging = {40, 12, 38, 9};
    for (const auto& delays : {stuck, swinging}) {
        SetUp();
        PcmWriter writer(pcm, format);
        ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {std::string(60 * kFrameBytes, '\0')}));
        g_device.delay = 60;
        ASSERT_TRUE(writer.StartIfPrepared(t0));
        std::uint64_t played = 0;
        // The first answer promises the end 40 ms from t0.
        const milliseconds overdue = milliseconds(40) + PcmWriter::kOverdueMargin;
        const milliseconds at[] = {milliseconds(0), milliseconds(20), overdue, overdue + milliseconds(1)};
        for (std::size_t i = 0; i < delays.size(); ++i) {
            g_device.delay = delays[i];
            ASSERT_TRUE(writer.PlayedFrames(t0 + at[i], played));
            if (i + 1 < delays.size()) {
                EXPECT_LT(played, 60u) << "answer " << i;
            }
        }
        EXPECT_EQ(played, 60u) << "the overdue device counts as drained";
    }
}

// A stream ends by a drain, never a drop: the device plays out what it was
// given and is prepared for more; everything written then counts as played.
// A device with nothing to play out is not drained; one that drains in the
// background is asked again; a gone one has failed.
TEST_F(PcmWriterTest, PlayOutDrainsWhatWasWrittenAndPreparesTheDevice) {
    using PlayOut = PcmWriter::PlayOut;
    const struct Case {
        const char* what;
        bool wrote;
        snd_pcm_state_t state;
        int drainResult;
        PlayOut first;
        int drains;
    } cases[] = {
        {"running, drained", true, SND_PCM_STATE_RUNNING, 0, PlayOut::Done, 1},
        {"prepared and never started, drained", true, SND_PCM_STATE_PREPARED, 0, PlayOut::Done, 1},
        {"nothing written: no drain", false, SND_PCM_STATE_PREPARED, 0, PlayOut::Done, 0},
        {"run dry: nothing left to drain", true, SND_PCM_STATE_XRUN, 0, PlayOut::Done, 0},
        {"draining in the background", true, SND_PCM_STATE_RUNNING, -EAGAIN, PlayOut::Draining, 1},
        {"gone", true, SND_PCM_STATE_RUNNING, -ENODEV, PlayOut::Failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        PcmWriter writer(pcm, format);
        if (c.wrote) {
            ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {zem_test::PatternBytes(40 * kFrameBytes, 1)}));
        }
        g_device.state = c.state;
        g_device.drainResult = c.drainResult;
        EXPECT_EQ(writer.PlayOutAndStop(t0), c.first);
        EXPECT_EQ(g_device.drains, c.drains);
        EXPECT_EQ(g_device.drops, 0) << "what was written was dropped";
        if (c.first == PlayOut::Draining) {
            EXPECT_TRUE(writer.Draining());
            // Still draining: asked again later; then it has played out.
            EXPECT_EQ(writer.PlayOutAndStop(t0 + std::chrono::milliseconds(10)), PlayOut::Draining);
            g_device.state = SND_PCM_STATE_SETUP;
            EXPECT_EQ(writer.PlayOutAndStop(t0 + std::chrono::milliseconds(20)), PlayOut::Done);
        }
        if (c.first != PlayOut::Failed) {
            EXPECT_FALSE(writer.Draining());
            EXPECT_EQ(g_device.state, SND_PCM_STATE_PREPARED);
            EXPECT_FALSE(writer.HoldsFrames());
            std::uint64_t played = 0;
            EXPECT_TRUE(writer.PlayedFrames(t0, played));
            EXPECT_EQ(played, writer.FramesWritten());
        }
    }
}

// A device that never ends its background drain is stopped once it has
// drained for longer than it could hold.
TEST_F(PcmWriterTest, ADrainThatNeverEndsIsStoppedAfterItsBound) {
    PcmWriter writer(pcm, format);
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {zem_test::PatternBytes(40 * kFrameBytes, 1)}));
    g_device.state = SND_PCM_STATE_RUNNING;
    g_device.drainResult = -EAGAIN;
    ASSERT_EQ(writer.PlayOutAndStop(t0), PcmWriter::PlayOut::Draining);
    const auto bound = writer.FramesDuration(writer.FramesWritten()) + PcmWriter::kLongestDrain;
    EXPECT_EQ(writer.PlayOutAndStop(t0 + bound - std::chrono::milliseconds(1)), PcmWriter::PlayOut::Draining);
    EXPECT_EQ(writer.PlayOutAndStop(t0 + bound + std::chrono::milliseconds(1)), PcmWriter::PlayOut::Done);
    EXPECT_EQ(g_device.drops, 1);
    EXPECT_EQ(g_device.state, SND_PCM_STATE_PREPARED);
}

// A stream is known to play once the device has taken more than any buffer
// on its way holds (three of its own), since it last started afresh: until
// then a server may be holding it back.
TEST_F(PcmWriterTest, AStreamIsProvenPlayingOnceItTookMoreThanThreeBuffers) {
    PcmWriter writer(pcm, format);
    const std::string threeBuffers = zem_test::PatternBytes(3 * kBufferFrames * kFrameBytes, 1);
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {threeBuffers}));
    EXPECT_FALSE(writer.ProvenPlaying());
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {zem_test::PatternBytes(kFrameBytes, 2)}));
    EXPECT_TRUE(writer.ProvenPlaying());
    // An underrun starts the stream afresh.
    g_device.writeErrors = {-EPIPE};
    ASSERT_NO_FATAL_FAILURE(OfferAll(writer, {zem_test::PatternBytes(kFrameBytes, 3)}));
    EXPECT_FALSE(writer.ProvenPlaying());
}

}  // namespace
