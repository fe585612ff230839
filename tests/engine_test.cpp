// CWaveOut against the fake wave output device and the real thread layer.
#include "shims/allocation_counter.h"
#include "fakes/fake_wave_out.h"
#include "fixtures/test_support.h"
#include "shims/thread_calls.h"
#include "wave_out.h"
#include "fixtures/wave_out_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using zem_test::FakeCall;
using zem_test::FakeWaveOut;
using zem_test::LiveNothrowAllocations;
using zem_test::TakeStopCalls;
using zem_test::WaitUntil;

namespace {

// Each test gets its own CWaveOut on top of one fake device shared by the whole program. SetUp
// notes how many nothrow allocations are live and TearDown compares after winding everything down,
// so a leaked header or copy fails the test that leaked it.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake outlives the test, so recorded calls and refusals set by an earlier one would
        // otherwise carry over.
        fake.Reset();
        TakeStopCalls();
        allocationsBefore = LiveNothrowAllocations();
    }

    void TearDown() override {
        // The order matters: a worker still held in open is let go first, then queued blocks are
        // finished, because a release with blocks queued leaves the device open.
        fake.LetOpenReturn();
        fake.FinishBlocks(fake.QueuedBlocks());
        waveOut->Release();
        // Blocks that finished with no worker to notify are still allocated. Handing them to the
        // engine here frees them, so the count below shows real leaks.
        for (WAVEHDR* header : fake.TakeUndelivered()) waveOut->OnBlockDone(nullptr, header);
        EXPECT_EQ(LiveNothrowAllocations(), allocationsBefore) << "blocks left allocated";
    }

    // Opens the device on the worker, as zem_tamrel_init does.
    void StartServing(DWORD channels = 2, DWORD rate = 44100, DWORD bits = 16) {
        // A failed ASSERT_ returns from this helper alone; the calling test carries on with its
        // next line.
        ASSERT_TRUE(waveOut->StartThread(channels, rate, bits));
        ASSERT_TRUE(state().DeviceOpen());
    }

    // An empty string gives length 0 with a non-null pointer, which Play accepts. The null pointer
    // case is tried separately, straight through Play.
    BOOL PlayBytes(const std::string& bytes) {
        return waveOut->Play(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }

    // The engine's fields, through its test peer.
    zem_test::WaveOutPeer state() { return zem_test::WaveOutPeer(*waveOut); }

    FakeWaveOut& fake = FakeWaveOut::Get();
    // Held by pointer so that a test can swap in a new engine halfway, as the refused Play cases
    // do.
    std::unique_ptr<CWaveOut> waveOut = std::make_unique<CWaveOut>();
    size_t allocationsBefore = 0;
};

// The order here is channels, bits, rate, while SetFormat and StartThread take channels, rate,
// bits.
struct FormatCase {
    DWORD channels, bits, rate;
    WORD blockAlign;
    DWORD avgBytesPerSec;
};

// The byte rate does not come from the rounded block size: 1 channel of 12 bits gives 12 / 8 = 1
// byte per frame, yet 12 * 1000 / 8 = 1500 bytes per second. With 0x10002 channels of 16 bits a
// frame is 0x20004 bytes, stored as 0x0004, while the byte rate keeps the full product: 131076 *
// 100 = 13107600.
TEST_F(EngineTest, BuildPcmFormatTakesProductsFromTheFull32BitFields) {
    const FormatCase cases[] = {
        {2, 16, 44100, 4, 176400},
        {1, 8, 8000, 1, 8000},
        {0, 16, 48000, 0, 0},
        {1, 12, 1000, 1, 1500},                // not a whole byte per frame
        {0x10002, 16, 100, 0x0004, 13107600},  // products before the cut to 16 bits
    };
    for (const FormatCase& c : cases) {
        state().SetFormat(c.channels, c.rate, c.bits);
        const WAVEFORMATEX format = waveOut->BuildPcmFormat();
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, static_cast<WORD>(c.channels));
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.nAvgBytesPerSec, c.avgBytesPerSec);
        EXPECT_EQ(format.wBitsPerSample, static_cast<WORD>(c.bits));
        EXPECT_EQ(format.cbSize, 0);
    }
}

TEST_F(EngineTest, OpenQueriesThenOpensWithNotificationsToTheWorker) {
    StartServing(2, 48000, 16);
    const auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "query");
    EXPECT_EQ(calls[1].name, "open");
    EXPECT_EQ(calls[1].format.nSamplesPerSec, 48000u);
    EXPECT_EQ(calls[1].format.nBlockAlign, 4);
    // The worker's thread ID is the callback, so block notifications arrive as messages to that
    // thread.
    EXPECT_EQ(calls[1].callback, state().ThreadId());
    EXPECT_NE(state().Device(), nullptr);
    EXPECT_EQ(state().Result(), MMSYSERR_NOERROR);

    // The refusal comes before any device call, so the count stays at the query and the open.
    EXPECT_FALSE(waveOut->Open()) << "already open";
    EXPECT_EQ(fake.Calls().size(), 2u);
}

// A refused query stops the attempt before the open, hence 0 open calls in the first case and 1 in
// the second. One engine serves both cases, so each ends with a release.
TEST_F(EngineTest, RefusedQueryOrOpenLeavesTheDeviceClosedAndEndsTheWorker) {
    struct Case {
        MMRESULT query, open;
        int openCalls;
    } cases[] = {{WAVERR_BADFORMAT, 0, 0}, {0, MMSYSERR_ALLOCATED, 1}};
    for (const Case& c : cases) {
        fake.Reset();
        fake.queryResult = c.query;
        fake.openResult = c.open;
        state().SetResult(0);
        EXPECT_TRUE(waveOut->StartThread(1, 8000, 8)) << "init reports only the thread";
        EXPECT_FALSE(state().DeviceOpen());
        // The stored result is the code of whichever call refused.
        EXPECT_EQ(state().Result(), c.query ? c.query : c.open);
        EXPECT_EQ(fake.CountCalls("open"), c.openCalls);
        DWORD status = STILL_ACTIVE;
        // StartThread can return before the worker has ended, so its exit code is polled for.
        EXPECT_TRUE(WaitUntil([&] {
            GetExitCodeThread(state().Thread(), &status);
            return status != STILL_ACTIVE;
        }));
        // This is -1 seen as a DWORD.
        EXPECT_EQ(status, 0xFFFFFFFFu);
        // The worker has ended by itself, but the engine counts it as started until a release
        // clears that.
        EXPECT_FALSE(waveOut->StartThread(2, 44100, 16)) << "no new worker until release";
        EXPECT_FALSE(PlayBytes("dropped"));
        EXPECT_EQ(fake.CountCalls("prepare"), 0);
        EXPECT_TRUE(waveOut->Release());
    }
}

TEST_F(EngineTest, PlayQueuesACopyThatOutlivesTheCallersBuffer) {
    StartServing();
    std::string buffer = "first block";
    ASSERT_TRUE(PlayBytes(buffer));
    // Overwrites the caller's bytes in place; if the engine had queued the caller's pointer, the
    // fake would now read x's.
    buffer.assign(buffer.size(), 'x');
    ASSERT_TRUE(PlayBytes(""));  // an empty block is still a block
    EXPECT_EQ(fake.WrittenBytes(), "first block");
    EXPECT_EQ(fake.QueuedBlocks(), 2u);
    // Two blocks at two allocations each make 4, so the empty block has a copy allocated too.
    EXPECT_EQ(LiveNothrowAllocations() - allocationsBefore, 4u) << "a header and a copy per block";

    // Calls 0 and 1 are the query and the open, so call 2 is the first block's prepare. Its header
    // may be read only while the block is queued, as finishing the block frees it.
    const WAVEHDR* header = fake.Calls()[2].header;
    EXPECT_EQ(header->dwBufferLength, 11u);
    EXPECT_EQ(header->dwFlags & (WHDR_PREPARED | WHDR_INQUEUE), WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(header->dwUser, 0u);
    EXPECT_EQ(header->lpNext, nullptr);

    fake.FinishBlocks(2);
    // The worker frees the blocks on its own thread, so the count is waited for.
    EXPECT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == allocationsBefore; }));
    EXPECT_EQ(fake.CountCalls("unprepare"), 2);
}

// The result is set to 77 beforehand, and it must still be 77 when no device call did the
// refusing. A refused write is the one case that needs an unprepare, since by then the header has
// been prepared.
TEST_F(EngineTest, RefusedPlayLeavesNothingAllocatedAndRecordsTheRefusingCall) {
    struct Case {
        const char* what;
        bool open;
        int failAllocation;  // 1 = the header, 2 = the copy
        MMRESULT prepare, write;
        bool nullData;
        MMRESULT expectedResult;
        int unprepareCalls;
    } cases[] = {
        {"device closed", false, 0, 0, 0, false, 77, 0},
        {"no memory for the header", true, 1, 0, 0, false, 77, 0},
        {"no memory for the copy", true, 2, 0, 0, false, 77, 0},
        {"null data", true, 0, 0, 0, true, 77, 0},
        {"prepare refused", true, 0, MMSYSERR_NOMEM, 0, false, MMSYSERR_NOMEM, 0},
        {"write refused", true, 0, 0, MMSYSERR_INVALHANDLE, false, MMSYSERR_INVALHANDLE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Reset();
        waveOut = std::make_unique<CWaveOut>();
        if (c.open) StartServing();
        fake.prepareResult = c.prepare;
        fake.writeResult = c.write;
        // Has to follow StartServing, because opening the device stores a result of its own.
        state().SetResult(77);
        // Armed right before Play so that the count starts at its header, and disarmed right after
        // so that no later allocation fails.
        zem_test::FailNthNothrowAllocation(c.failAllocation);
        const BYTE data[4] = {1, 2, 3, 4};
        EXPECT_FALSE(waveOut->Play(c.nullData ? nullptr : data, 4));
        zem_test::FailNthNothrowAllocation(0);
        EXPECT_EQ(state().Result(), c.expectedResult);
        EXPECT_EQ(fake.QueuedBlocks(), 0u);
        EXPECT_EQ(fake.CountCalls("unprepare"), c.unprepareCalls);
        EXPECT_EQ(LiveNothrowAllocations(), allocationsBefore);
        // Ends the worker and closes the device before the next case replaces the engine.
        waveOut->Release();
    }
}

TEST_F(EngineTest, OnBlockDoneFreesTheBlockWhateverUnprepareSays) {
    StartServing();
    fake.unprepareResult = MMSYSERR_INVALHANDLE;
    ASSERT_TRUE(PlayBytes("abc"));
    const HWAVEOUT device = state().Device();
    fake.FinishBlocks(1);
    EXPECT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == allocationsBefore; }));
    const auto calls = fake.Calls();
    EXPECT_EQ(calls.back().name, "unprepare");
    EXPECT_EQ(calls.back().device, device) << "the handle carried by the notification";
}

TEST_F(EngineTest, CloseIsRefusedWhileBlocksAreQueued) {
    EXPECT_FALSE(waveOut->Close()) << "nothing open";
    EXPECT_EQ(fake.CountCalls("close"), 0);

    StartServing();
    ASSERT_TRUE(PlayBytes("queued"));
    EXPECT_FALSE(waveOut->Close());
    EXPECT_EQ(state().Result(), WAVERR_STILLPLAYING);
    EXPECT_TRUE(state().DeviceOpen());
    EXPECT_TRUE(PlayBytes(" still taken")) << "the device stays usable";

    fake.FinishBlocks(2);
    // Waiting for both blocks to be freed puts the worker's last unprepare ahead of the close.
    EXPECT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == allocationsBefore; }));
    EXPECT_TRUE(waveOut->Close());
    EXPECT_FALSE(state().DeviceOpen());
    EXPECT_EQ(state().Device(), nullptr);
}

TEST_F(EngineTest, GetErrorTextTellsTheLatestResult) {
    // WAVERR_BADFORMAT is 32, the number in the fake's text.
    state().SetResult(WAVERR_BADFORMAT);
    EXPECT_STREQ(waveOut->GetErrorText(), "fake error 32");
}

// The fake cuts a longer text to the buffer it is given, and writes nothing
// for a code it does not know.
TEST_F(EngineTest, GetErrorTextOffersItsWholeBufferAndIsEmptyForAnUnknownCode) {
    state().SetResult(zem_test::kFakeLongTextResult);
    const std::string cut = waveOut->GetErrorText();
    EXPECT_EQ(cut.size(), 999u) << "1000 characters, the terminator included";
    EXPECT_EQ(cut, std::string(999, 'x'));

    state().SetResult(zem_test::kFakeUnknownResult);
    EXPECT_STREQ(waveOut->GetErrorText(), "") << "the earlier text is not left behind";
}

// There is no wait between the two calls on purpose: Play drops blocks while the device is closed,
// so StartThread has to hold its caller until the worker has opened it.
TEST_F(EngineTest, BlocksPlayedRightAfterStartAreNotLost) {
    ASSERT_TRUE(waveOut->StartThread(2, 44100, 16));
    EXPECT_TRUE(PlayBytes("at once"));
    EXPECT_EQ(fake.WrittenBytes(), "at once");
}

TEST_F(EngineTest, ReleaseAfterPlaybackFreesEveryBlockAndStopsAtTheFirstPolls) {
    StartServing();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(PlayBytes("block"));
    fake.FinishBlocks(10);
    ASSERT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == allocationsBefore; }));
    TakeStopCalls();

    EXPECT_TRUE(waveOut->Release());
    EXPECT_FALSE(state().DeviceOpen());
    EXPECT_EQ(state().Thread(), nullptr);
    EXPECT_FALSE(state().ThreadStarted());
    // The worker ends on the quit request, within the first polls (a few
    // allowed for a loaded machine), never by force.
    const auto calls = TakeStopCalls();
    // Polls and pauses alternate, so 11 calls are five pairs and a sixth poll that finds the
    // worker ended.
    EXPECT_LE(calls.size(), 11u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "terminate"), 0);
    EXPECT_EQ(fake.Calls().back().name, "close");
}

TEST_F(EngineTest, ReleaseWithAudioQueuedStopsTheWorkerAndKeepsTheDeviceOpen) {
    StartServing();
    ASSERT_TRUE(PlayBytes("still playing"));
    // Release reports success although its close was refused; the refusal shows in the stored
    // result.
    EXPECT_TRUE(waveOut->Release());
    EXPECT_TRUE(state().DeviceOpen());
    EXPECT_EQ(state().Result(), WAVERR_STILLPLAYING);
    EXPECT_FALSE(state().ThreadStarted());

    EXPECT_TRUE(PlayBytes(" and more")) << "the open device still takes blocks";
    EXPECT_TRUE(waveOut->StartThread(2, 44100, 16));
    EXPECT_EQ(fake.CountCalls("open"), 1) << "a new worker finds the device open";

    // Blocks that finish with no worker are not freed; the retried release
    // closes the device.
    fake.FinishBlocks(2);
    // The device was opened with the first worker's thread ID and that worker has ended, so both
    // notifications go undelivered. They are taken here because TearDown passes any it finds to
    // OnBlockDone, which would free these blocks twice.
    EXPECT_EQ(fake.TakeUndelivered().size(), 2u);
    for (const auto& call : fake.Calls())
        if (call.name == "write") waveOut->OnBlockDone(nullptr, const_cast<WAVEHDR*>(call.header));
    EXPECT_TRUE(waveOut->Release());
    EXPECT_FALSE(state().DeviceOpen());
}

TEST_F(EngineTest, WorkerHeldInOpenIsForcedToEndAfterTheFiftiethPause) {
    fake.HoldOpen();
    EXPECT_TRUE(waveOut->StartThread(2, 44100, 16)) << "the wait for the open is bounded";
    ASSERT_TRUE(fake.OpenIsWaiting());
    TakeStopCalls();

    EXPECT_TRUE(waveOut->Release());
    const auto calls = TakeStopCalls();
    // Fifty pairs of poll and pause, then the terminate: 2 * 50 + 1 = 101. Index 99 is the
    // fiftieth pause.
    ASSERT_EQ(calls.size(), 101u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(calls[i], i % 2 ? "pause" : "poll") << i;
    EXPECT_EQ(calls[100], "terminate") << "no poll after the last pause";
    EXPECT_EQ(state().Thread(), nullptr);
    EXPECT_FALSE(state().ThreadStarted());

    // The open now succeeds, but the ended worker never returns into the engine.
    fake.LetOpenReturn();
    EXPECT_TRUE(WaitUntil([&] { return !fake.OpenIsWaiting(); }));
    EXPECT_FALSE(state().DeviceOpen());
}

TEST_F(EngineTest, StartWhileStartedKeepsTheWorkerButStoresTheFormat) {
    StartServing(2, 44100, 16);
    // The call fails, yet its format replaces the stored one, and the start without arguments
    // below picks it up.
    EXPECT_FALSE(waveOut->StartThread(1, 8000, 8));
    EXPECT_EQ(fake.CountCalls("open"), 1);
    EXPECT_EQ(state().SamplesPerSec(), 8000u);

    waveOut->Release();
    ASSERT_TRUE(waveOut->StartThread());
    const auto calls = fake.Calls();
    EXPECT_EQ(calls.back().name, "open");
    EXPECT_EQ(calls.back().format.nSamplesPerSec, 8000u) << "the stored format is used";
    EXPECT_EQ(calls.back().format.nBlockAlign, 1);
}

TEST_F(EngineTest, StartStopStartOpensAnewWithTheSecondFormat) {
    StartServing(2, 44100, 16);
    waveOut->Release();
    StartServing(1, 22050, 24);
    const FakeCall last = fake.Calls().back();
    EXPECT_EQ(last.name, "open");
    EXPECT_EQ(last.format.nChannels, 1);
    EXPECT_EQ(last.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(last.format.wBitsPerSample, 24);
}

TEST_F(EngineTest, ThreadThatCannotBeCreatedLeavesNothingStarted) {
    {
        // Creation fails for as long as this object lives; the inner scope ends it before the
        // later start.
        zem_test::ThreadCreationFails noThreads;
        EXPECT_FALSE(waveOut->StartThread(1, 8000, 8));
    }
    EXPECT_FALSE(state().ThreadStarted());
    EXPECT_EQ(state().Thread(), nullptr);
    EXPECT_EQ(state().SamplesPerSec(), 8000u) << "the format is stored all the same";
    EXPECT_TRUE(fake.Calls().empty()) << "no device call";
    EXPECT_FALSE(PlayBytes("dropped"));
    EXPECT_FALSE(waveOut->StopThread()) << "nothing to stop";
    EXPECT_TRUE(TakeStopCalls().empty());

    ASSERT_TRUE(waveOut->StartThread()) << "the next start starts a worker";
    EXPECT_TRUE(WaitUntil([&] { return state().DeviceOpen(); }));
    EXPECT_EQ(fake.Calls().back().format.nSamplesPerSec, 8000u);
}

TEST_F(EngineTest, SecondReleaseMakesNoStopCall) {
    StartServing();
    ASSERT_TRUE(PlayBytes("played"));
    fake.FinishBlocks(1);
    ASSERT_TRUE(WaitUntil([&] { return LiveNothrowAllocations() == allocationsBefore; }));
    EXPECT_TRUE(waveOut->Release());
    // Shows that the first release did make stop calls, and empties the log so that the second
    // release is judged alone.
    EXPECT_FALSE(TakeStopCalls().empty());
    const size_t deviceCalls = fake.Calls().size();

    EXPECT_TRUE(waveOut->Release());
    EXPECT_TRUE(TakeStopCalls().empty());
    EXPECT_EQ(fake.Calls().size(), deviceCalls) << "the closed device is not closed again";
    EXPECT_FALSE(state().ThreadStarted());
}

TEST_F(EngineTest, StopAndReleaseWithNoWorkerMakeNoPlatformCall) {
    // With no worker StopThread reports failure, while Release still reports success.
    EXPECT_FALSE(waveOut->StopThread());
    EXPECT_TRUE(waveOut->Release());
    EXPECT_TRUE(TakeStopCalls().empty());
    EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace
