// What the engine relies on from the Windows thread queues and the wave
// output service, written once against the Windows names (platform.h) and
// run two ways: on Linux against the project's own layer, and cross-built
// for Windows under Wine against Wine's kernel32, user32 and winmm. Both play
// into ALSA's file plugin (alsa_file_device.conf.in): on Linux the test
// points ALSA at it, under Wine run_in_wine.sh does, for Wine's ALSA driver.
//
// Where the two differ, the test says so at the expectation and names what
// the engine relies on; the README's Windows section lists the differences.
#include "fixtures/capture_name.h"
#include "platform.h"
#include "fixtures/thread_status.h"
#include "fixtures/wait_until.h"
#include "fixtures/wave_test_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#  include "captures.h"
#else
#  include "fixtures/alsa_file_device.h"
#  include "shims/contract_holds.h"
#  include "fakes/paced_alsa_device.h"
#  include "shims/replaced_alsa_calls.h"

#  include <sys/syscall.h>
#  include <unistd.h>

#  include <cerrno>
#  include <fstream>
#endif

using zem_test::Ends;
using zem_test::ExitCodeOf;
using zem_test::WaitUntil;

namespace {

using zem_test::NextMessage;
using zem_test::Pcm;
using zem_test::Query;

#ifdef _WIN32
constexpr bool kWine = true;
#else
constexpr bool kWine = false;
#endif

// A message number of the caller's own (WM_USER); the engine's worker
// ignores every message but MM_WOM_DONE and WM_QUIT.
constexpr UINT kOwnMessage = 0x0400;

using Clock = std::chrono::steady_clock;

long long Microseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// What the system itself shows of a thread, below the layer: its name, as a
// user sees it, and its end. Record() runs on the thread first thing.
#ifdef _WIN32
// Windows 10, version 1607 on; Debian 12's MinGW-w64 headers lack it.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);

// The handle is the system's own: it is signalled once the thread has
// really ended, and the description is what a debugger shows.
class SystemThread {
public:
    void Record() {}
    static bool Ends(HANDLE thread) { return WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0; }
    // The calling thread's description, as ASCII.
    static std::string OwnName() {
        PWSTR description = nullptr;
        if (FAILED(GetThreadDescription(GetCurrentThread(), &description))) return "(no description)";
        std::string name;
        for (PWSTR c = description; *c != L'\0'; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
        LocalFree(description);
        return name;
    }
};
#else
// The thread's task in /proc: gone once the thread has really ended, and
// its name as ps, top and a debugger show it.
class SystemThread {
public:
    void Record() { task_ = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)); }
    bool Ends(HANDLE) const {
        return !task_.empty() && WaitUntil([&] { return access(task_.c_str(), F_OK) != 0; });
    }
    static std::string OwnName() {
        std::ifstream comm("/proc/thread-self/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }

private:
    std::string task_;  // written by the thread before it says it runs
};
#endif

// ---- threads and thread message queues ----

// A thread that makes its queue (as the engine's worker does before it opens
// the device), says so, then takes its messages until GetMessageA returns 0,
// and ends with the last message's wParam. It keeps no object with a
// destructor on its own stack, so a forced end can take it anywhere.
struct Receiver {
    static constexpr int kMost = 256;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;  // stored by CreateThread
    MSG received[kMost] = {};
    std::atomic<int> count{0};
    std::atomic<bool> returned{false};  // GetMessageA gave it 0
    MSG last = {};

    ~Receiver() { CloseHandle(ready); }

    HANDLE Start() {
        HANDLE thread = CreateThread(nullptr, 0, &Receiver::Run, this, 0, &id);
        if (thread != nullptr) {
            EXPECT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
        }
        return thread;
    }

    static DWORD WINAPI Run(LPVOID self) {
        auto* r = static_cast<Receiver*>(self);
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(r->ready);
        while (GetMessageA(&message, nullptr, 0, 0) != 0) {
            if (r->count < kMost) r->received[r->count] = message;
            ++r->count;
        }
        r->last = message;
        r->returned = true;
        return static_cast<DWORD>(message.wParam);
    }
};

TEST(ThreadContract, IdentifierIsStoredBeforeTheThreadRuns) {
    struct Witness {
        DWORD stored = 0;  // CreateThread's last argument
        std::atomic<DWORD> seen{0};
        DWORD own = 0;
        static DWORD WINAPI Run(LPVOID self) {
            auto* w = static_cast<Witness*>(self);
            w->seen = w->stored;
#ifndef _WIN32
            zem_test::CreatorWaitsForThread::Ran();
#endif
            w->own = GetCurrentThreadId();
            return 0;
        }
    };
    // Each thread reads the identifier first thing. The system may run a
    // new thread before its creator goes on; on Linux the test makes it do
    // so every time, so a layer that stored the identifier only once the
    // thread had started would show a 0.
#ifndef _WIN32
    const zem_test::CreatorWaitsForThread creatorWaits;
#endif
    for (int i = 0; i < 20; ++i) {
        Witness witness;
        HANDLE thread = CreateThread(nullptr, 0, &Witness::Run, &witness, 0, &witness.stored);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(Ends(thread));
        EXPECT_NE(witness.stored, 0u);
        EXPECT_EQ(witness.seen.load(), witness.stored) << "thread " << i;
        EXPECT_EQ(witness.own, witness.stored) << "the identifier names the new thread";
        CloseHandle(thread);
    }
}

// As in the engine's worker: the device's notifications come from a thread
// of its own, the quit from the host once the close has returned.
TEST(ThreadContract, MessagesComeOutInPostingOrderAndQuitEndsTheLoop) {
    Receiver receiver;
    HANDLE thread = receiver.Start();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);

    struct Notifier {
        DWORD to;
        static DWORD WINAPI Run(LPVOID self) {
            const DWORD to = static_cast<Notifier*>(self)->to;
            for (UINT i = 0; i < 50; ++i) {
                if (!PostThreadMessageA(to, MM_WOM_DONE, i, -static_cast<LPARAM>(i))) return 1;
            }
            return 0;
        }
    } notifier{receiver.id};
    HANDLE notifying = CreateThread(nullptr, 0, &Notifier::Run, &notifier, 0, nullptr);
    ASSERT_NE(notifying, nullptr);
    ASSERT_TRUE(Ends(notifying));
    EXPECT_EQ(ExitCodeOf(notifying), 0u) << "every post taken";
    CloseHandle(notifying);
    for (UINT i = 50; i < 100; ++i)
        ASSERT_TRUE(PostThreadMessageA(receiver.id, kOwnMessage + i, i, -static_cast<LPARAM>(i)));
    ASSERT_TRUE(PostThreadMessageA(receiver.id, WM_QUIT, 7, 0));
    PostThreadMessageA(receiver.id, kOwnMessage, 1000, 0);  // behind the quit: never taken

    ASSERT_TRUE(Ends(thread));
    EXPECT_TRUE(receiver.returned);
    EXPECT_EQ(receiver.last.message, static_cast<UINT>(WM_QUIT)) << "GetMessageA returns 0 on WM_QUIT";
    EXPECT_EQ(ExitCodeOf(thread), 7u);
    ASSERT_EQ(receiver.count, 100);
    for (UINT i = 0; i < 100; ++i) {
        EXPECT_EQ(receiver.received[i].message, i < 50 ? MM_WOM_DONE : kOwnMessage + i) << i;
        EXPECT_EQ(receiver.received[i].wParam, i);
        EXPECT_EQ(receiver.received[i].lParam, -static_cast<LPARAM>(i));
    }
    EXPECT_FALSE(PostThreadMessageA(receiver.id, WM_QUIT, 0, 0)) << "the thread has ended";
    EXPECT_TRUE(CloseHandle(thread));
}

// The engine's worker makes its queue before anything can post to it, and
// its stop does not count on the quit request arriving, so it relies on
// neither answer here.
TEST(ThreadContract, PostBeforeTheThreadHasAQueue) {
    struct Late {
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static DWORD WINAPI Run(LPVOID self) {
            WaitForSingleObject(static_cast<Late*>(self)->go, INFINITE);
            MSG message;
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return message.message;
            return 0;
        }
    } late;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Late::Run, &late, 0, &id);
    ASSERT_NE(thread, nullptr);
    const BOOL posted = PostThreadMessageA(id, kOwnMessage + 5, 0, 0);
    SetEvent(late.go);
    ASSERT_TRUE(Ends(thread));
    if (kWine) {
        // Windows gives a thread its queue at its first call that needs one;
        // a post before that is refused.
        EXPECT_FALSE(posted);
        EXPECT_EQ(ExitCodeOf(thread), 0u);
    } else {
        // The Linux layer's threads have their queue from creation: the
        // post is held.
        EXPECT_TRUE(posted);
        EXPECT_EQ(ExitCodeOf(thread), kOwnMessage + 5u);
    }
    CloseHandle(thread);
    CloseHandle(late.go);
}

// A thread that waits, for an event or for a message, and notes it if it
// ever gets past the wait.
struct Waiter {
    enum For { Event, Message };
    explicit Waiter(For waitsFor) : waitsFor(waitsFor) {}
    ~Waiter() {
        CloseHandle(ready);
        CloseHandle(go);
    }
    const For waitsFor;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SystemThread system;
    std::atomic<bool> wentOn{false};

    static DWORD WINAPI Run(LPVOID self) {
        auto* w = static_cast<Waiter*>(self);
        w->system.Record();
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(w->ready);
        if (w->waitsFor == Event) {
            WaitForSingleObject(w->go, INFINITE);
        } else {
            GetMessageA(&message, nullptr, 0, 0);
        }
        w->wentOn = true;
        return 1;
    }
};

// The engine forces its worker to end when it has not ended by itself, and
// from then on uses what the worker used (its object, its events) anew: the
// thread must be gone, wherever it waited, and never go on.
TEST(ThreadContract, ForcedEndIsAtOnceAndForGood) {
    for (const Waiter::For waitsFor : {Waiter::Event, Waiter::Message}) {
        SCOPED_TRACE(waitsFor == Waiter::Event ? "waiting for an event" : "waiting for a message");
        Waiter waiter(waitsFor);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, &Waiter::Run, &waiter, 0, &id);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(waiter.ready, INFINITE), WAIT_OBJECT_0);

        EXPECT_TRUE(TerminateThread(thread, 5));
        EXPECT_EQ(ExitCodeOf(thread), 5u) << "ended with the exit code given, from the forced end's return on";
        // What would wake it, had it lived.
        EXPECT_FALSE(PostThreadMessageA(id, kOwnMessage, 0, 0)) << "an ended thread takes no post";
        EXPECT_TRUE(SetEvent(waiter.go));
        ASSERT_TRUE(waiter.system.Ends(thread)) << "the thread still runs";
        EXPECT_FALSE(waiter.wentOn) << "the thread went on past its wait";
        EXPECT_EQ(ExitCodeOf(thread), 5u);
        CloseHandle(thread);
    }
}

// The engine forces its worker to end after its last pause, when the worker
// may have ended by itself meanwhile; it reads no exit code after that, so
// it relies only on the call doing the thread no harm.
TEST(ThreadContract, ForcedEndOfAnEndedThread) {
    Receiver receiver;
    HANDLE thread = receiver.Start();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(PostThreadMessageA(receiver.id, WM_QUIT, 3, 0));
    ASSERT_TRUE(Ends(thread));
    TerminateThread(thread, 9);
    // Wine gives the ended thread the new exit code; the Linux layer leaves
    // it alone.
    EXPECT_EQ(ExitCodeOf(thread), kWine ? 9u : 3u);
    EXPECT_TRUE(receiver.returned);
    CloseHandle(thread);
}

// The engine's worker names itself first thing, so that a user tells it
// from the host's threads; it reads no result.
TEST(ThreadContract, ThreadNamesItself) {
    struct Naming {
        HRESULT result = E_INVALIDARG;
        std::string shown;
        static DWORD WINAPI Run(LPVOID self) {
            auto* n = static_cast<Naming*>(self);
            n->result = SetThreadDescription(GetCurrentThread(), L"zem-worker");
            n->shown = SystemThread::OwnName();
            return 0;
        }
    } naming;
    HANDLE thread = CreateThread(nullptr, 0, &Naming::Run, &naming, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(Ends(thread));
    // S_OK from the Linux layer; from Wine 0x10000000, the NT status of
    // success made an HRESULT.
    EXPECT_EQ(naming.result, kWine ? static_cast<HRESULT>(0x10000000) : S_OK);
    EXPECT_EQ(naming.shown, "zem-worker") << (kWine ? "the description" : "the name in /proc");
    CloseHandle(thread);
}

// The engine's stop pauses between its looks at the worker, on the host's
// thread, and counts on each pause to bound how long it waits before it
// forces the worker to end.
TEST(ThreadContract, SleepPausesAtLeastTheTimeGiven) {
    struct Pauses {
        Clock::duration shortest = Clock::duration::max();  // of five pauses of 10 ms
        static DWORD WINAPI Run(LPVOID self) {
            auto* p = static_cast<Pauses*>(self);
            for (int i = 0; i < 5; ++i) {
                const Clock::time_point before = Clock::now();
                Sleep(10);
                p->shortest = std::min(p->shortest, Clock::now() - before);
            }
            return 0;
        }
    };
    Pauses own;
    Pauses::Run(&own);
    EXPECT_GE(Microseconds(own.shortest), 10000) << "on a thread the layer did not create";
    Pauses created;
    HANDLE thread = CreateThread(nullptr, 0, &Pauses::Run, &created, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(Ends(thread));
    EXPECT_GE(Microseconds(created.shortest), 10000) << "on a created thread";
    CloseHandle(thread);
}

TEST(ThreadContract, ClosingTheHandleLeavesTheThreadRunning) {
    Receiver receiver;
    HANDLE thread = receiver.Start();
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    ASSERT_TRUE(PostThreadMessageA(receiver.id, kOwnMessage, 1, 0));
    ASSERT_TRUE(PostThreadMessageA(receiver.id, WM_QUIT, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return receiver.returned.load(); }));
    EXPECT_EQ(receiver.count, 1);
}

// ---- wave output ----

// Bytes that differ from block to block and within a block.
std::string Pattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Block {
    explicit Block(std::string bytes) : data(std::move(bytes)) {
        header.lpData = &data[0];
        header.dwBufferLength = static_cast<DWORD>(data.size());
    }
    std::string data;
    WAVEHDR header{};
};

// Where the device plays into, and how a test holds it so written blocks
// stay queued.
#ifdef _WIN32
class Device {
public:
    Device() { ClearCaptures(); }
    ~Device() { ClearCaptures(); }
    static std::string Captured(const WAVEFORMATEX& f) {
        const Bytes bytes = ReadCapture(zem_test::CaptureName(f.nSamplesPerSec, f.nChannels, f.wBitsPerSample));
        return std::string(bytes.begin(), bytes.end());
    }
    static void Hold(HWAVEOUT device) { ASSERT_EQ(waveOutPause(device), 0u); }
    static void LetPlay(HWAVEOUT device) { ASSERT_EQ(waveOutRestart(device), 0u); }
    // Wine's own device, which Wine paces itself.
    static void PlayInRealTime(unsigned) {}
};
#else
class Device {
public:
    Device() { held_ = false; }  // whatever a failed test left
    std::string Captured(const WAVEFORMATEX& f) const {
        return file_.Captured(f.nSamplesPerSec, f.nChannels, f.wBitsPerSample);
    }
    // While held the device takes no frame, as a full one does.
    void Hold(HWAVEOUT) { held_ = true; }
    void LetPlay(HWAVEOUT) { held_ = false; }
    // The file device takes every frame at once; from now on, before the
    // open, it plays them at the rate given.
    void PlayInRealTime(unsigned rate) {
        paced_.emplace();
        zem_test::PacedDeviceSettings settings;
        settings.rate = rate;
        zem_test::InstallPacedDevice(settings);
    }

private:
    static snd_pcm_sframes_t Writei(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
        return held_ ? -EAGAIN : zem_platform::LibasoundCalls().writei(pcm, frames, count);
    }
    static inline std::atomic<bool> held_{false};
    zem_test::AlsaFileDevice file_;
    zem_test::ReplacedAlsaCalls writes_{&zem_platform::AlsaCalls::writei, &Writei};
    std::optional<zem_test::ReplacedAlsaCalls> paced_;  // put back before writes_
};
#endif

class WaveContract : public ::testing::Test {
protected:
    // Makes the notifications' queue, and empties it of what a failed test
    // may have left.
    void SetUp() override {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Opens the device with notifications to this thread; the first is
    // MM_WOM_OPEN, with the device's handle.
    static HWAVEOUT Open(const WAVEFORMATEX& format) {
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, GetCurrentThreadId(), 0, CALLBACK_THREAD), 0u);
        EXPECT_NE(handle, nullptr);
        const MSG opened = NextMessage();
        EXPECT_EQ(opened.message, static_cast<UINT>(MM_WOM_OPEN));
        EXPECT_EQ(opened.wParam, reinterpret_cast<WPARAM>(handle));
        return handle;
    }

    static MMRESULT Write(HWAVEOUT handle, Block& block) {
        const MMRESULT prepared = waveOutPrepareHeader(handle, &block.header, sizeof(WAVEHDR));
        return prepared != 0 ? prepared : waveOutWrite(handle, &block.header, sizeof(WAVEHDR));
    }

    // The next notifications: one MM_WOM_DONE for each block, in this order.
    static void ExpectReported(HWAVEOUT handle, std::initializer_list<const Block*> blocks) {
        for (const Block* block : blocks) {
            const MSG done = NextMessage();
            EXPECT_EQ(done.message, static_cast<UINT>(MM_WOM_DONE));
            EXPECT_EQ(done.wParam, reinterpret_cast<WPARAM>(handle)) << "the device handle first";
            EXPECT_EQ(done.lParam, reinterpret_cast<LPARAM>(&block->header)) << "then the header, in write order";
        }
    }

    // The close is taken, and its notification is the next.
    static void ExpectClosed(HWAVEOUT handle) {
        EXPECT_EQ(waveOutClose(handle), 0u);
        EXPECT_EQ(NextMessage().message, static_cast<UINT>(MM_WOM_CLOSE));
    }

    Device device;
};

TEST_F(WaveContract, QueryAnswersForTheFormatAndOpensNothing) {
    // One channel of 12 bits as the engine builds it: a block align of 1
    // and a byte rate of 1.5 times the sample rate.
    WAVEFORMATEX twelveBits = Pcm(1, 44100, 12);
    twelveBits.nBlockAlign = 1;
    twelveBits.nAvgBytesPerSec = 44100 * 3 / 2;
    WAVEFORMATEX alignOff = Pcm(2, 44100, 16);
    alignOff.nBlockAlign = 2;
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        bool playable, playableUnderWine;
    } cases[] = {
        {"16-bit stereo", Pcm(2, 44100, 16), true, true},
        {"8-bit mono", Pcm(1, 22050, 8), true, true},
        {"24-bit stereo", Pcm(2, 48000, 24), true, true},
        {"0 Hz", Pcm(2, 0, 16), false, false},
        // Wine's query takes bits that are no whole byte and a block align
        // that does not match; the Linux layer, which could not play them,
        // refuses both. The engine takes either answer as the only check.
        {"12 bits", twelveBits, false, true},
        {"block align off", alignOff, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MMRESULT result = Query(c.format);
        if (kWine ? c.playableUnderWine : c.playable) {
            EXPECT_EQ(result, 0u);
        } else {
            EXPECT_NE(result, 0u);
        }
        EXPECT_EQ(device.Captured(c.format), "") << "a query plays nothing";
    }
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) << "a query notifies nobody";
}

// The capture holds the bytes written, in order, with only silence around
// them: Wine's device plays silence while it has nothing else.
::testing::AssertionResult PlayedInOrder(const std::string& captured, const std::string& written, char silence) {
    const std::size_t at = captured.find(written);
    if (written.empty() || at == std::string::npos) {
        return ::testing::AssertionFailure() << "the " << written.size() << " bytes written are not in the "
                                             << captured.size() << " captured, in order";
    }
    const auto isSilence = [&](char byte) { return byte == silence; };
    if (!std::all_of(captured.begin(), captured.begin() + at, isSilence) ||
        !std::all_of(captured.begin() + at + written.size(), captured.end(), isSilence)) {
        return ::testing::AssertionFailure() << "more than silence around the bytes written";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(WaveContract, EachBlockIsReportedDoneOnceInWriteOrderAndPlaysInThatOrder) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    std::vector<std::unique_ptr<Block>> blocks;
    std::string written;
    for (unsigned i = 0; i < 8; ++i) {
        blocks.push_back(std::make_unique<Block>(Pattern(format.nBlockAlign * (441 + 200 * i), i)));
        written += blocks.back()->data;
        ASSERT_EQ(Write(handle, *blocks.back()), 0u);
    }
    for (auto& block : blocks) {
        ExpectReported(handle, {block.get()});
        EXPECT_EQ(block->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), static_cast<DWORD>(WHDR_DONE));
        EXPECT_EQ(waveOutUnprepareHeader(handle, &block->header, sizeof(WAVEHDR)), 0u);
        EXPECT_EQ(block->header.dwFlags & WHDR_PREPARED, 0u);
    }
    // With its last block's notification in hand, the caller can close.
    ExpectClosed(handle);
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), written, 0));
}

// The engine frees a block once it is reported done, and a host that waits
// for its audio to play goes on then: no block is reported before its last
// frame could have played, at the format's rate from the first write.
//
// Wine reports a block once it has copied it into its own buffer, well
// ahead of its playing; and its device here (ALSA's null PCM behind the
// file plugin) takes frames faster than real time. So under Wine the
// blocks are reported in order, without the bound; on Windows the engine
// relies on no more (the system cuts the queued audio at exit).
TEST_F(WaveContract, NoBlockIsReportedDoneBeforeItCouldHavePlayed) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    device.PlayInRealTime(format.nSamplesPerSec);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    std::vector<std::unique_ptr<Block>> blocks;
    std::string written;
    for (const unsigned milliseconds : {10u, 30u, 50u, 100u}) {
        blocks.push_back(std::make_unique<Block>(Pattern(format.nAvgBytesPerSec / 1000 * milliseconds, milliseconds)));
        written += blocks.back()->data;
    }
    const Clock::time_point firstWrite = Clock::now();
    for (auto& block : blocks) ASSERT_EQ(Write(handle, *block), 0u);
    long long frames = 0;
    for (auto& block : blocks) {
        ExpectReported(handle, {block.get()});
        const Clock::time_point reported = Clock::now();
        frames += block->data.size() / format.nBlockAlign;
        if (kWine) continue;
        EXPECT_GE(Microseconds(reported - firstWrite), frames * 1000000 / format.nSamplesPerSec)
            << "reported after that long (microseconds from the first write) at the end of frame " << frames;
    }
    ExpectClosed(handle);
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), written, 0));
}

TEST_F(WaveContract, CloseIsRefusedWhileBlocksAreQueued) {
    const WAVEFORMATEX format = Pcm(1, 22050, 8);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    device.Hold(handle);
    Block first(Pattern(2205, 1)), second(Pattern(2205, 2));
    ASSERT_EQ(Write(handle, first), 0u);

    const MMRESULT closed = waveOutClose(handle);
    if (kWine) {
        // Wine closes the device all the same and never reports the queued
        // block. The engine relies on Windows' refusal, which the Linux layer
        // gives: a release with audio queued leaves the device open.
        EXPECT_EQ(closed, 0u);
        EXPECT_NE(first.header.dwFlags & WHDR_INQUEUE, 0u);
        EXPECT_EQ(NextMessage().message, static_cast<UINT>(MM_WOM_CLOSE));
        return;
    }
    EXPECT_EQ(closed, static_cast<MMRESULT>(WAVERR_STILLPLAYING));
    EXPECT_EQ(waveOutUnprepareHeader(handle, &first.header, sizeof(WAVEHDR)),
              static_cast<MMRESULT>(WAVERR_STILLPLAYING));
    ASSERT_EQ(Write(handle, second), 0u) << "a device that refused its close takes blocks";
    device.LetPlay(handle);
    ExpectReported(handle, {&first, &second});
    ExpectClosed(handle);
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), first.data + second.data, '\x80'));
}

// The engine releases only once every block it wrote has been reported, and
// then frees its blocks: a block that has played but whose notification is
// still to be posted counts as queued.
TEST_F(WaveContract, CloseIsRefusedWhileNotificationsAreOwed) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    Block block(Pattern(4000, 1));
#ifdef _WIN32
    // Wine takes a close whatever is in flight (as with blocks queued), and
    // nothing holds its notifications back here: the block is reported, and
    // then nothing is owed.
    ASSERT_EQ(Write(handle, block), 0u);
#else
    // Its notification waits on the device's thread until the test lets it go.
    zem_test::NotificationsHeld notifications;
    ASSERT_EQ(Write(handle, block), 0u);
    ASSERT_TRUE(notifications.WaitUntilHeld());
    EXPECT_EQ(waveOutClose(handle), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
    notifications.Release();
#endif
    ExpectReported(handle, {&block});
    ExpectClosed(handle);
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), block.data, 0));
}

// A host may push an empty block; the engine writes it like any other and
// relies on its notification coming in its turn.
TEST_F(WaveContract, EmptyBlockIsReportedInItsTurn) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    Block before(Pattern(4000, 1)), empty(""), after(Pattern(4000, 2));
    for (Block* block : {&before, &empty, &after}) ASSERT_EQ(Write(handle, *block), 0u);
    ExpectReported(handle, {&before, &empty});
    if (kWine) {
        // Wine reports the empty block, then plays only silence: the block
        // after it is neither played nor reported. Once the device has
        // played past where that block would have come, it is still queued
        // and nothing more is owed; Wine takes the close all the same.
        const auto playedPastItsTurn = [&] {
            const std::string captured = device.Captured(format);
            const std::size_t at = captured.find(before.data);
            return at != std::string::npos && captured.size() > at + before.data.size() + after.data.size();
        };
        EXPECT_TRUE(WaitUntil(playedPastItsTurn));
        MSG message;
        EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) << "a notification came after all";
        EXPECT_NE(after.header.dwFlags & WHDR_INQUEUE, 0u);
        ExpectClosed(handle);
        EXPECT_TRUE(PlayedInOrder(device.Captured(format), before.data, 0));
        return;
    }
    ExpectReported(handle, {&after});
    ExpectClosed(handle);
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), before.data + after.data, 0));
}

// Hosts are told to push whole frames; the engine passes whatever it is
// given through, so it relies on neither answer here.
TEST_F(WaveContract, BlocksThatEndInsideAFrame) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    Block whole(Pattern(4000, 1)), longer(Pattern(4001, 2)), part(Pattern(3, 3)), last(Pattern(4000, 4));
    for (Block* block : {&whole, &longer, &part, &last}) ASSERT_EQ(Write(handle, *block), 0u);
    ExpectReported(handle, {&whole, &longer, &part, &last});
    ExpectClosed(handle);
    // Wine cuts each block to whole frames; the Linux layer joins a frame
    // that two blocks split.
    const std::string played =
        kWine ? whole.data + longer.data.substr(0, 4000) + last.data : whole.data + longer.data + part.data + last.data;
    EXPECT_TRUE(PlayedInOrder(device.Captured(format), played, 0));
}

// The engine frees a block whatever its unprepare answers, also for a
// notification that comes after the device was closed.
TEST_F(WaveContract, UnprepareWithAClosedHandleReturns) {
    const WAVEFORMATEX format = Pcm(2, 44100, 16);
    HWAVEOUT handle = Open(format);
    ASSERT_NE(handle, nullptr);
    Block block(Pattern(400, 3));
    ASSERT_EQ(Write(handle, block), 0u);
    ExpectReported(handle, {&block});
    ExpectClosed(handle);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &block.header, sizeof(WAVEHDR)),
              static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

// ---- result texts ----

// A buffer whose bytes past the given size show any write beyond it.
struct TextBuffer {
    static constexpr char kUntouched = '#';
    char bytes[MAXERRORLENGTH + 16];
    TextBuffer() { std::memset(bytes, kUntouched, sizeof bytes); }
    bool UntouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < sizeof bytes; ++i)
            if (bytes[i] != kUntouched) return false;
        return true;
    }
};

TEST(ErrorTextContract, EveryCodeTheEngineCanStoreHasATerminatedText) {
    const MMRESULT codes[] = {MMSYSERR_NOERROR,     MMSYSERR_ERROR,    MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED,
                              MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER, MMSYSERR_NOMEM,       MMSYSERR_INVALFLAG,
                              MMSYSERR_INVALPARAM,  WAVERR_BADFORMAT,  WAVERR_STILLPLAYING,  WAVERR_UNPREPARED};
    for (const MMRESULT code : codes) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        TextBuffer text;
        EXPECT_EQ(waveOutGetErrorTextA(code, text.bytes, MAXERRORLENGTH), 0u);
        const std::size_t length = strnlen(text.bytes, MAXERRORLENGTH);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, MAXERRORLENGTH) << "terminated within the buffer";
        EXPECT_TRUE(text.UntouchedFrom(MAXERRORLENGTH));
    }
}

TEST(ErrorTextContract, ShortBufferGetsTheTextCutAndTerminated) {
    TextBuffer full;
    ASSERT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, full.bytes, MAXERRORLENGTH), 0u);
    for (const UINT size : {2u, 5u}) {
        SCOPED_TRACE(testing::Message() << size << " characters");
        TextBuffer cut;
        EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, cut.bytes, size), 0u);
        EXPECT_EQ(std::string(cut.bytes), std::string(full.bytes, size - 1)) << "the text's start, terminated";
        EXPECT_TRUE(cut.UntouchedFrom(size));
    }
}

// Edges the engine never reaches: it asks with a buffer of 1000 characters
// that it has emptied first, so it relies on none of these answers.
TEST(ErrorTextContract, UnknownCodeAndBuffersTooSmallForAText) {
    const auto bytesWritten = [](const TextBuffer& text) { return !text.UntouchedFrom(0); };
    TextBuffer unknown;
    EXPECT_EQ(waveOutGetErrorTextA(12345, unknown.bytes, MAXERRORLENGTH), static_cast<MMRESULT>(MMSYSERR_BADERRNUM));
    // The Linux layer writes an empty text, Wine nothing.
    EXPECT_EQ(bytesWritten(unknown), !kWine);
    if (!kWine) {
        EXPECT_STREQ(unknown.bytes, "");
    }

    // One character: the Linux layer writes the terminator; Wine refuses
    // and writes nothing.
    TextBuffer one;
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, one.bytes, 1), kWine ? MMSYSERR_BADERRNUM : MMSYSERR_NOERROR);
    EXPECT_EQ(bytesWritten(one), !kWine);
    if (!kWine) {
        EXPECT_STREQ(one.bytes, "");
    }

    // No characters: nothing written; Wine calls that success, the Linux
    // layer a bad parameter.
    TextBuffer none;
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, none.bytes, 0), kWine ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM);
    EXPECT_FALSE(bytesWritten(none));

    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_STILLPLAYING, nullptr, MAXERRORLENGTH),
              static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
}

}  // namespace
