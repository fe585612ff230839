// The wave output layer over ALSA, through the file plugin: the format
// query, the header flags, the notifications and the bytes that arrive.
#include "fixtures/alsa_file_device.h"
#include "platform.h"
#include "shims/replaced_alsa_calls.h"
#include "fixtures/test_support.h"
#include "wave/alsa/alsa_calls.h"
#include "fixtures/wave_test_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

using zem_platform::AlsaCalls;
using zem_test::AlsaFileDevice;
using zem_test::PatternBytes;
using zem_test::WaitUntil;

namespace {

using zem_test::Block;
using zem_test::NextMessage;
using zem_test::Pcm;
using zem_test::Query;

// googletest makes a new fixture for each test, so each test has its own device and no capture
// carries over in the member. The device is a member, so it exists before the test body makes its
// first wave call.
class WaveAlsaTest : public ::testing::Test {
protected:
    // Runs after the body also when a fatal assertion has left it early, and before the device
    // member is destroyed.
    void TearDown() override { device.Clear(); }
    AlsaFileDevice device;
};

// The refused cases each break one rule and keep the rest in order, so a wrong answer points to
// the check that is at fault. The accepted ones span one to six channels and 8 to 32 bits.
TEST_F(WaveAlsaTest, QueryAcceptsOnlyWellFormedPcm) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        MMRESULT expected;
    } cases[] = {
        {"8-bit mono", Pcm(1, 8000, 8), MMSYSERR_NOERROR},
        {"16-bit stereo", Pcm(2, 44100, 16), MMSYSERR_NOERROR},
        {"24-bit packed", Pcm(2, 48000, 24), MMSYSERR_NOERROR},
        {"32-bit six channels", Pcm(6, 96000, 32), MMSYSERR_NOERROR},
        {"not PCM",
         [] {
             auto f = Pcm(2, 44100, 16);
             // Only the tag changes; the sizes and rates still agree with each other, so the
             // refusal can come from the tag alone.
             f.wFormatTag = 3;
             return f;
         }(),
         WAVERR_BADFORMAT},
        {"no channels", Pcm(0, 44100, 16), WAVERR_BADFORMAT},
        {"12 bits", Pcm(1, 44100, 12), WAVERR_BADFORMAT},
        {"0 Hz", Pcm(2, 0, 16), WAVERR_BADFORMAT},
        {"block align off",
         [] {
             auto f = Pcm(2, 44100, 16);
             // Two channels of 16 bits take 2 * 16 / 8 = 4 bytes a frame, so an alignment of 2
             // contradicts the other fields.
             f.nBlockAlign = 2;
             return f;
         }(),
         WAVERR_BADFORMAT},
        {"byte rate off",
         [] {
             auto f = Pcm(2, 44100, 16);
             // The right rate is 44100 * 4 = 176400 bytes a second; a value off by one must be
             // refused too, so the check is for equality and not for a plausible range.
             f.nAvgBytesPerSec += 1;
             return f;
         }(),
         WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Query(c.format), c.expected) << c.what;
        // Asked with the case's own rate, channels and width, after accepted and refused queries
        // alike: neither may leave bytes in the capture.
        EXPECT_EQ(device.Captured(c.format.nSamplesPerSec, c.format.nChannels, c.format.wBitsPerSample), "")
            << "a query plays nothing";
    }
}

// The query, the open and the device count have to agree that there is no device, so a host gets
// the same answer whichever it tries first.
TEST_F(WaveAlsaTest, MissingDefaultDeviceIsReportedAsNoDriver) {
    device.UseMissingDevice();
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = nullptr;
    EXPECT_EQ(Query(format), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    // The count must follow the configuration as it is at the call: a value remembered from the
    // missing device would still be 0 here.
    device.UseFile();
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

// Follows one handle from open to close by its messages: one for the open, one for each of the
// eight blocks and one for the close. NextMessage takes them from this thread's queue, which is
// why the open passes this thread's id.
TEST_F(WaveAlsaTest, BlocksAreReportedDoneInWriteOrderThenTheHandleDies) {
    const WAVEFORMATEX format = Pcm(2, 48000, 16);
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_OPEN);

    // The device holds the address of each header until the block is done. Blocks are held by
    // pointer so that growing the vector moves the pointers and leaves the headers where they are.
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 8; ++i) {
        // A frame is 4 bytes here, so the lengths are whole frames, from 4 bytes (1 frame) at i =
        // 0 to 14004 bytes (3501 frames) at i = 7.
        blocks.push_back(std::make_unique<Block>(PatternBytes(4 * (1 + i * 500), i)));
        WAVEHDR& header = blocks.back()->header;
        // The refused write must not queue the block: a second notification for it would upset the
        // order checked below.
        EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), WAVERR_UNPREPARED);
        ASSERT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), 0u);
        // Compared whole, not masked: preparing sets this one flag and leaves neither the done nor
        // the in-queue flag behind.
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
        ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), 0u);  // the device's until done
    }
    for (auto& block : blocks) {
        const MSG done = NextMessage();
        EXPECT_EQ(done.message, MM_WOM_DONE);
        EXPECT_EQ(done.wParam, reinterpret_cast<WPARAM>(handle));
        EXPECT_EQ(done.lParam, reinterpret_cast<LPARAM>(&block->header)) << "write order";
        // The mask checks two things at once: the done flag is set and the in-queue flag is
        // already cleared by the time the host sees the message.
        EXPECT_EQ(block->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(handle, &block->header, sizeof(WAVEHDR)), 0u);
        EXPECT_FALSE(block->header.dwFlags & WHDR_PREPARED);
    }
    EXPECT_EQ(waveOutClose(handle), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);

    // The header is still alive and the size is right, so the four refusals below can only be due
    // to the closed handle.
    WAVEHDR& header = blocks[0]->header;
    EXPECT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_INVALHANDLE);
}

// A caller that has its last block's notification can close at once.
TEST_F(WaveAlsaTest, CloseRightAfterTheLastNotificationSucceeds) {
    const WAVEFORMATEX format = Pcm(2, 48000, 16);
    // What is checked is a matter of timing between the notification and the close, which a single
    // pass could easily miss, hence the many short cycles.
    for (int i = 0; i < 200; ++i) {
        HWAVEOUT handle = nullptr;
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
        Block block(PatternBytes(64, i));
        ASSERT_EQ(waveOutPrepareHeader(handle, &block.header, sizeof(WAVEHDR)), 0u);
        ASSERT_EQ(waveOutWrite(handle, &block.header, sizeof(WAVEHDR)), 0u);
        MSG message;
        // The open's message is still in the queue ahead of the block's, since it was not taken
        // above; the loop drops it.
        do message = NextMessage();
        while (message.message != MM_WOM_DONE);
        // A close is refused while a block is still queued, so the device must have let go of the
        // block before it posts the notification, not after.
        ASSERT_EQ(waveOutClose(handle), 0u) << "cycle " << i;
        EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);
    }
}

// Block lengths that split frames, empty blocks and blocks shorter than a
// frame: the bytes still arrive exactly, in order, in the opened format.
TEST_F(WaveAlsaTest, EveryByteArrivesInOrderInTheOpenedFormat) {
    // Frames of 1, 4, 6 and 12 bytes, so that the same block lengths split frames in different
    // places.
    struct Case {
        WORD channels, bits;
        DWORD rate;
    } cases[] = {{1, 8, 8000}, {2, 16, 44100}, {2, 24, 48000}, {3, 32, 22050}};
    // With 4-byte frames the first frame takes 1 byte from the first block, none from the empty
    // one and 3 from the third. The lengths add up to 17139 bytes: 8-bit mono plays them all,
    // while the other three formats play 17136 and leave 3 over.
    const std::vector<size_t> lengths = {1, 0, 5, 4096, 7, 3, 11025, 1, 1, 2000};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bits << " bits");
        const WAVEFORMATEX format = Pcm(c.channels, c.rate, c.bits);
        HWAVEOUT handle = nullptr;
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
        EXPECT_EQ(NextMessage().message, MM_WOM_OPEN);

        std::string expected;
        std::vector<std::unique_ptr<Block>> blocks;
        for (size_t i = 0; i < lengths.size(); ++i) {
            blocks.push_back(std::make_unique<Block>(PatternBytes(lengths[i], static_cast<std::uint32_t>(i))));
            expected += blocks.back()->data;
            WAVEHDR& header = blocks.back()->header;
            ASSERT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), 0u);
            ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), 0u);
        }
        // Counts one message per block, so the empty block and those shorter than a frame must be
        // reported as well.
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(NextMessage().message, MM_WOM_DONE);
        EXPECT_EQ(waveOutClose(handle), 0u);
        EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);

        // A trailing part frame is never played.
        expected = zem_test::WholeFrames(expected, format.nBlockAlign);
        // Read after the close, when the device has nothing left to write. The sizes are compared
        // first, so that lost bytes can be told from changed ones, and the contents as a plain
        // truth value, which keeps thousands of raw bytes out of a failure message.
        const std::string captured = device.Captured(c.rate, c.channels, c.bits);
        EXPECT_EQ(captured.size(), expected.size());
        EXPECT_TRUE(captured == expected) << "bytes differ";
    }
}

// Thousands of blocks written at once, as a host that runs ahead does: the
// queue stays long while the device works through it, and still every block
// is reported once, in write order, with its bytes played in order.
TEST_F(WaveAlsaTest, ThousandsOfBlocksQueuedAtOnceArriveWholeAndInOrder) {
    const WAVEFORMATEX format = Pcm(2, 48000, 16);
    HWAVEOUT handle = nullptr;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_OPEN);

    std::string expected;
    std::vector<std::unique_ptr<Block>> blocks;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // Lengths run from 4 to 1503 bytes and mostly do not end on a frame: block 1 has 41 bytes,
        // ten frames and one byte over. Since 37 and 1500 share no factor, each length occurs
        // twice in 3000 blocks.
        blocks.push_back(std::make_unique<Block>(PatternBytes(4 + (i * 37) % 1500, i)));
        expected += blocks.back()->data;
        WAVEHDR& header = blocks.back()->header;
        ASSERT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), 0u);
        ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), 0u);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MSG done = NextMessage();
        // Fatal, so that one lost or swapped block ends the test here and does not fail again for
        // each block after it.
        ASSERT_EQ(done.message, MM_WOM_DONE);
        ASSERT_EQ(done.lParam, reinterpret_cast<LPARAM>(&blocks[i]->header)) << "block " << i;
    }
    EXPECT_EQ(waveOutClose(handle), 0u);
    EXPECT_EQ(NextMessage().message, MM_WOM_CLOSE);

    // The blocks add up to 2260500 bytes, exactly 565125 frames, so here the whole capture must
    // match with nothing cut off.
    expected = zem_test::WholeFrames(expected, format.nBlockAlign);
    const std::string captured = device.Captured(48000, 2, 16);
    EXPECT_EQ(captured.size(), expected.size());
    EXPECT_TRUE(captured == expected) << "bytes differ";
}

// PCMs libasound opened, and those not yet closed again.
std::atomic<int> g_pcmOpens{0}, g_pcmsOpen{0};
// Counts only opens that succeeded, as a failed one leaves nothing to close. The counters are
// atomic because PCMs are opened and closed on more than one thread. The real call is reached
// through LibasoundCalls, since the replaced entry would lead back here.
int CountingOpen(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
    const int result = zem_platform::LibasoundCalls().open(pcm, name, stream, mode);
    if (result == 0) {
        ++g_pcmOpens;
        ++g_pcmsOpen;
    }
    return result;
}
int CountingClose(snd_pcm_t* pcm) {
    --g_pcmsOpen;
    return zem_platform::LibasoundCalls().close(pcm);
}

// A format query's PCM goes only to the same thread's very next call, and
// only if that opens the same format; otherwise it is closed, also when the
// thread ends or is forced to end, and never answers for a configuration
// that has changed since.
TEST_F(WaveAlsaTest, QueryKeepsItsPcmOnlyForTheSameThreadsNextOpenOfThatFormat) {
    const WAVEFORMATEX format = Pcm(2, 48000, 16), other = Pcm(1, 8000, 8);
    zem_test::ReplacedAlsaCalls counting;
    counting.Replace(&AlsaCalls::open, &CountingOpen).Replace(&AlsaCalls::close, &CountingClose);
    // One query followed by one open, with a step of the caller's choice between them. The open
    // count starts anew each time, so afterwards 1 means the open took over the query's PCM and 2
    // means it made its own. A fatal assertion in here leaves only the lambda, not the test.
    const auto queryThenOpen = [&](const WAVEFORMATEX& opened, auto between) {
        g_pcmOpens = 0;
        ASSERT_EQ(Query(format), 0u);
        EXPECT_EQ(g_pcmsOpen, 1);
        between();
        HWAVEOUT handle = nullptr;
        ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &opened, 0, 0, CALLBACK_NULL), 0u);
        // Holds in both cases: a PCM that was not taken over must be closed by the time the open
        // returns.
        EXPECT_EQ(g_pcmsOpen, 1) << "only the device's PCM is open";
        EXPECT_EQ(waveOutClose(handle), 0u);
        // Waited for, so that a PCM closed shortly after waveOutClose returns still passes.
        EXPECT_TRUE(WaitUntil([] { return g_pcmsOpen == 0; }));
    };
    queryThenOpen(format, [] {});
    EXPECT_EQ(g_pcmOpens, 1) << "the open used the query's PCM";
    queryThenOpen(other, [] {});
    EXPECT_EQ(g_pcmOpens, 2) << "another format opens anew";
    queryThenOpen(format, [] {
        char text[MAXERRORLENGTH];
        waveOutGetErrorTextA(0, text, sizeof text);
        EXPECT_EQ(g_pcmsOpen, 0) << "another call closes the query's PCM";
    });
    EXPECT_EQ(g_pcmOpens, 2);
    // Leaves a PCM of the working device behind; if the next query reused it, it would wrongly
    // succeed although the device is now missing.
    ASSERT_EQ(Query(format), 0u);
    device.UseMissingDevice();
    EXPECT_EQ(Query(format), MMSYSERR_NODRIVER) << "the next query answers for the configuration now";
    EXPECT_EQ(g_pcmsOpen, 0);
    device.UseFile();

    // join returns only once the thread has ended, its thread-local clean-up included, so the
    // count can be checked at once.
    std::thread([&] { EXPECT_EQ(Query(format), 0u); }).join();
    EXPECT_EQ(g_pcmsOpen, 0) << "the thread's end closes the query's PCM";

    struct Querier {
        // A static function because CreateThread takes a plain function and one pointer. The
        // format it points to is a local of the test, which outlives the thread.
        static DWORD WINAPI Run(LPVOID formatToQuery) {
            Query(*static_cast<const WAVEFORMATEX*>(formatToQuery));
            MSG message;
            GetMessageA(&message, nullptr, 0, 0);  // held here until forced to end
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Querier::Run, const_cast<WAVEFORMATEX*>(&format), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread must have its PCM before it is ended; otherwise the wait for zero below could
    // pass without anything having been closed.
    ASSERT_TRUE(WaitUntil([] { return g_pcmsOpen == 1; }));
    TerminateThread(thread, 0);
    EXPECT_TRUE(WaitUntil([] { return g_pcmsOpen == 0; })) << "a forced end closes the query's PCM";
    CloseHandle(thread);
}

TEST_F(WaveAlsaTest, RefusesWhatItCannotDo) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = nullptr;
    // The tests see one device, so 5 names none.
    EXPECT_EQ(waveOutOpen(&handle, 5, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, 0x00030000 /* function */), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // Opened for real, so that the next two refusals are due to the short size and the null
    // header, not to the handle.
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), 0u);
    WAVEHDR header{};
    EXPECT_EQ(waveOutPrepareHeader(handle, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(handle, nullptr, sizeof header), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(handle), 0u);

    char text[MAXERRORLENGTH];
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, text, sizeof text), 0u);
    EXPECT_STRNE(text, "");
    // Five bytes hold four characters and the terminator: the text is cut to fit and the call
    // still succeeds.
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, text, 5), 0u);
    EXPECT_EQ(std::string(text).size(), 4u) << "bounded by the buffer";
    EXPECT_EQ(waveOutGetErrorTextA(12345, text, sizeof text), MMSYSERR_BADERRNUM);
}

// What a failing libasound open or setup tells the caller: a busy device, no
// memory, a format it cannot set, or another failure, each in its own code.
TEST_F(WaveAlsaTest, FailedOpenSaysWhatHappened) {
    // Static because the replacements are stored as plain function pointers, so their lambdas
    // cannot capture; they read the current case from here. Zero lets a step go on to libasound.
    static int s_openError, s_hardwareError, s_softwareError;
    struct Case {
        const char* what;
        int openError, hardwareError, softwareError;
        MMRESULT expected;
    } cases[] = {
        {"busy", -EBUSY, 0, 0, MMSYSERR_ALLOCATED},
        {"no memory to open", -ENOMEM, 0, 0, MMSYSERR_NOMEM},
        {"no such device", -ENOENT, 0, 0, MMSYSERR_NODRIVER},
        {"format not settable", 0, -EINVAL, 0, WAVERR_BADFORMAT},
        {"no memory to set up", 0, -ENOMEM, 0, MMSYSERR_NOMEM},
        {"device error while setting up", 0, -EIO, 0, MMSYSERR_ERROR},
        {"start threshold refused", 0, 0, -EIO, MMSYSERR_ERROR},
    };
    zem_test::ReplacedAlsaCalls calls;
    calls.Replace(&AlsaCalls::open, [](snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
        return s_openError != 0 ? s_openError : zem_platform::LibasoundCalls().open(pcm, name, stream, mode);
    });
    calls.Replace(&AlsaCalls::hw_params, [](snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
        return s_hardwareError != 0 ? s_hardwareError : zem_platform::LibasoundCalls().hw_params(pcm, params);
    });
    calls.Replace(&AlsaCalls::sw_params, [](snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
        return s_softwareError != 0 ? s_softwareError : zem_platform::LibasoundCalls().sw_params(pcm, params);
    });
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    for (const Case& c : cases) {
        // All three are set for each case, so an error from the case before cannot linger.
        s_openError = c.openError;
        s_hardwareError = c.hardwareError;
        s_softwareError = c.softwareError;
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), c.expected) << c.what;
        // The handle starts as null in each case, so this shows that a failed open writes none.
        // There is therefore nothing to close.
        EXPECT_EQ(handle, nullptr) << c.what;
    }
}

// What a format query answers when the hardware-parameter question itself
// fails: no memory to ask it, or a step of it that the device refuses. The
// PCM it opened is closed either way.
TEST_F(WaveAlsaTest, FailedFormatQuestionSaysWhatHappened) {
    // Static for the same reason as in the test above: the lambdas cannot capture. The same error
    // can mean different things by step: -EIO is a bad format when asking for the parameters here,
    // but a general error when setting them above.
    static int s_mallocError, s_anyError, s_rateError;
    struct Case {
        const char* what;
        int mallocError, anyError, rateError;
        MMRESULT expected;
    } cases[] = {
        {"no memory for the question", -ENOMEM, 0, 0, MMSYSERR_NOMEM},
        {"no parameters at all", 0, -EIO, 0, WAVERR_BADFORMAT},
        {"rate refused", 0, 0, -EINVAL, WAVERR_BADFORMAT},
        {"nothing refused", 0, 0, 0, MMSYSERR_NOERROR},
    };
    zem_test::ReplacedAlsaCalls calls;
    // The count of open PCMs is not reset here, so the check for zero below relies on earlier
    // tests having closed theirs.
    calls.Replace(&AlsaCalls::open, &CountingOpen).Replace(&AlsaCalls::close, &CountingClose);
    calls.Replace(&AlsaCalls::hw_params_malloc, [](snd_pcm_hw_params_t** params) {
        return s_mallocError != 0 ? s_mallocError : zem_platform::LibasoundCalls().hw_params_malloc(params);
    });
    calls.Replace(&AlsaCalls::hw_params_any, [](snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
        return s_anyError != 0 ? s_anyError : zem_platform::LibasoundCalls().hw_params_any(pcm, params);
    });
    calls.Replace(
        &AlsaCalls::hw_params_test_rate, [](snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned rate, int dir) {
            return s_rateError != 0 ? s_rateError
                                    : zem_platform::LibasoundCalls().hw_params_test_rate(pcm, params, rate, dir);
        });
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    for (const Case& c : cases) {
        s_mallocError = c.mallocError;
        s_anyError = c.anyError;
        s_rateError = c.rateError;
        // The last case fails nothing and must succeed, which shows that the replaced calls still
        // reach libasound and the refusals come from the injected errors.
        EXPECT_EQ(Query(format), c.expected) << c.what;
        EXPECT_EQ(waveOutGetNumDevs(), 1u);  // closes what a query kept
        EXPECT_EQ(g_pcmsOpen, 0) << c.what;
    }
}

}  // namespace
