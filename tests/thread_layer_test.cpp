// The thread and message-queue layer: what the engine's worker relies on.
#include "platform.h"
#include "fixtures/process_counters.h"
#include "fixtures/test_support.h"
#include "fixtures/thread_status.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using zem_test::Ends;
using zem_test::ExitCodeOf;
using zem_test::WaitUntil;

namespace {

// Collects its messages until WM_QUIT and ends with the quit's wParam.
struct Collector {
    std::atomic<DWORD> idSeenByThread{0};
    DWORD idStoredByCreate = 0;
    std::vector<MSG> received;
    std::atomic<bool> returnedFromWait{false};

    static DWORD WINAPI Run(LPVOID self) {
        auto* c = static_cast<Collector*>(self);
        c->idSeenByThread = GetCurrentThreadId();
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) != 0) c->received.push_back(message);
        c->returnedFromWait = true;
        return static_cast<DWORD>(message.wParam);
    }
};

TEST(ThreadLayer, QueueExistsFromCreationAndDeliversInOrder) {
    Collector collector;
    HANDLE thread = CreateThread(nullptr, 0, &Collector::Run, &collector, 0, &collector.idStoredByCreate);
    ASSERT_NE(thread, nullptr);
    // Posted at once, before the new thread can have reached its first wait.
    for (UINT i = 1; i <= 100; ++i)
        ASSERT_TRUE(PostThreadMessageA(collector.idStoredByCreate, 0x400 + i, i, -static_cast<LPARAM>(i)));
    ASSERT_TRUE(PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 7, 0));

    ASSERT_TRUE(Ends(thread));
    EXPECT_EQ(ExitCodeOf(thread), 7u);
    EXPECT_EQ(collector.idSeenByThread.load(), collector.idStoredByCreate);
    ASSERT_EQ(collector.received.size(), 100u);
    for (UINT i = 1; i <= 100; ++i) {
        EXPECT_EQ(collector.received[i - 1].message, 0x400 + i);
        EXPECT_EQ(collector.received[i - 1].wParam, i);
        EXPECT_EQ(collector.received[i - 1].lParam, -static_cast<LPARAM>(i));
    }
    EXPECT_FALSE(PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 0, 0)) << "the thread has ended";
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(GetExitCodeThread(thread, nullptr)) << "a closed handle is refused, not used";
}

TEST(ThreadLayer, PostingToAThreadThatNeverExistedFails) {
    EXPECT_FALSE(PostThreadMessageA(0, WM_QUIT, 0, 0));
    EXPECT_FALSE(PostThreadMessageA(0x7fffffff, WM_QUIT, 0, 0));
}

TEST(ThreadLayer, IdentifiersAreNeverReused) {
    std::set<DWORD> seen{GetCurrentThreadId()};
    for (int i = 0; i < 50; ++i) {
        Collector collector;
        HANDLE thread = CreateThread(nullptr, 0, &Collector::Run, &collector, 0, &collector.idStoredByCreate);
        ASSERT_NE(thread, nullptr);
        EXPECT_TRUE(seen.insert(collector.idStoredByCreate).second);
        PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 0, 0);
        ASSERT_TRUE(Ends(thread));
        CloseHandle(thread);
    }
}

TEST(ThreadLayer, TerminatedThreadReadsEndedAtOnceAndNeverReturnsFromItsWait) {
    const int tasksBefore = zem_test::Threads();
    Collector collector;
    HANDLE thread = CreateThread(nullptr, 0, &Collector::Run, &collector, 0, &collector.idStoredByCreate);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return collector.idSeenByThread != 0; }));
    EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);

    EXPECT_TRUE(TerminateThread(thread, 5));
    EXPECT_EQ(ExitCodeOf(thread), 5u) << "ended from the return of TerminateThread on";
    EXPECT_FALSE(PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 0, 0));
    EXPECT_TRUE(TerminateThread(thread, 9)) << "no effect on an ended thread";
    EXPECT_EQ(ExitCodeOf(thread), 5u);

    // The thread itself ends inside the layer.
    EXPECT_TRUE(WaitUntil([&] { return zem_test::Threads() == tasksBefore; }));
    EXPECT_FALSE(collector.returnedFromWait.load());
    CloseHandle(thread);
}

// Whether the kernel has the thread asleep.
bool Sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'S';
}

// Sets the flag it is given when the thread that holds it ends, however the
// thread leaves its routine: its destructor runs as the thread ends.
struct EndWitness {
    std::atomic<bool>* ended = nullptr;
    ~EndWitness() {
        if (ended != nullptr) *ended = true;
    }
};
thread_local EndWitness t_endWitness;

// A created thread that blocks in one layer call, which nothing but
// TerminateThread ends.
struct Blocker {
    enum Call { Message, SleepForever, EventForever, EventForAnHour };
    Call call;
    HANDLE neverSet;
    std::atomic<pid_t> tid{0};  // stored just before the call
    std::atomic<bool> returned{false};
    std::atomic<bool> ended{false};

    static DWORD WINAPI Run(LPVOID self) {
        auto* b = static_cast<Blocker*>(self);
        t_endWitness.ended = &b->ended;
        b->tid = static_cast<pid_t>(syscall(SYS_gettid));
        MSG message;
        switch (b->call) {
            case Message: GetMessageA(&message, nullptr, 0, 0); break;
            case SleepForever: Sleep(INFINITE); break;
            case EventForever: WaitForSingleObject(b->neverSet, INFINITE); break;
            case EventForAnHour: WaitForSingleObject(b->neverSet, 3600 * 1000); break;
        }
        b->returned = true;
        return 0;
    }
};

TEST(ThreadLayer, TerminateThreadEndsAThreadBlockedInAnyLayerCall) {
    HANDLE neverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(neverSet, nullptr);
    struct Case {
        const char* what;
        Blocker::Call call;
    } cases[] = {
        {"GetMessageA on an empty queue", Blocker::Message},
        {"Sleep(INFINITE)", Blocker::SleepForever},
        {"WaitForSingleObject(INFINITE)", Blocker::EventForever},
        {"WaitForSingleObject for an hour", Blocker::EventForAnHour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Freed only once the thread has ended: one that never does still
        // has it.
        auto* blocker = new Blocker{c.call, neverSet};
        HANDLE thread = CreateThread(nullptr, 0, &Blocker::Run, blocker, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return blocker->tid != 0 && Sleeps(blocker->tid); })) << "the thread never blocked";
        EXPECT_TRUE(TerminateThread(thread, 3));
        ASSERT_TRUE(WaitUntil([&] { return blocker->ended.load(); })) << "the thread was not woken";
        EXPECT_FALSE(blocker->returned) << "the call returned to the thread's code";
        EXPECT_EQ(ExitCodeOf(thread), 3u);
        CloseHandle(thread);
        delete blocker;
    }
    CloseHandle(neverSet);
}

// A created thread that runs its own code, outside the layer, until let go,
// then makes one layer call.
struct Runner {
    enum Call { Peek, Signal };
    Call call;
    HANDLE event;
    std::atomic<bool> running{false};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> ended{false};

    static DWORD WINAPI Run(LPVOID self) {
        auto* r = static_cast<Runner*>(self);
        t_endWitness.ended = &r->ended;
        r->running = true;
        while (!r->go) std::this_thread::yield();
        MSG message;
        if (r->call == Peek) {
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        } else {
            SetEvent(r->event);
        }
        r->returned = true;
        return 0;
    }
};

// A thread ended while it runs its own code leaves at the calls it makes on
// its way into its work or out of it, without making them: it neither goes
// on as if it lived nor signals an event someone may now wait on anew.
TEST(ThreadLayer, ThreadEndedOutsideTheLayerLeavesAtPeekAndSetEvent) {
    for (const Runner::Call call : {Runner::Peek, Runner::Signal}) {
        SCOPED_TRACE(call == Runner::Peek ? "PeekMessageA" : "SetEvent");
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        auto* runner = new Runner{call, event};  // freed once the thread has ended
        HANDLE thread = CreateThread(nullptr, 0, &Runner::Run, runner, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return runner->running.load(); }));
        EXPECT_TRUE(TerminateThread(thread, 0));
        runner->go = true;
        ASSERT_TRUE(WaitUntil([&] { return runner->ended.load(); })) << "the thread did not end";
        EXPECT_FALSE(runner->returned) << "the call returned to the thread's code";
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the ended thread signalled";
        CloseHandle(thread);
        CloseHandle(event);
        delete runner;
    }
}

// The name Linux shows for the calling thread.
std::string OwnName() {
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadLayer, ThreadNamesItselfAndOthersKeepTheirCreatorsName) {
    struct Naming {
        const wchar_t* description = nullptr;
        HRESULT result = 1;
        std::string named;
        static DWORD WINAPI Run(LPVOID self) {
            auto* n = static_cast<Naming*>(self);
            if (n->description != nullptr) n->result = SetThreadDescription(GetCurrentThread(), n->description);
            n->named = OwnName();
            return 0;
        }
    };
    const std::string creator = OwnName();
    struct Case {
        const wchar_t* description;
        HRESULT result;
        std::string named;
    } cases[] = {
        {L"zem-worker", S_OK, "zem-worker"},
        {L"a name longer than Linux keeps", S_OK, "a name longer t"},
        {L"caf\u00e9 \u266a", S_OK, "caf? ?"},
        {nullptr, 1, creator},  // names nothing
    };
    for (const Case& c : cases) {
        Naming naming;
        naming.description = c.description;
        HANDLE thread = CreateThread(nullptr, 0, &Naming::Run, &naming, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(Ends(thread));
        CloseHandle(thread);
        EXPECT_EQ(naming.result, c.result);
        EXPECT_EQ(naming.named, c.named);
    }
    EXPECT_EQ(SetThreadDescription(nullptr, L"x"), E_INVALIDARG) << "only the calling thread";
    EXPECT_EQ(SetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
    EXPECT_EQ(OwnName(), creator);
}

TEST(ThreadLayer, PeekLooksWithoutWaiting) {
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), 0x401, 1, 2));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, 0x401u);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

    // Peeks and waits mixed with posts made in between keep the order.
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(self, 0x402, 0, 0));
    ASSERT_TRUE(PostThreadMessageA(self, 0x403, 0, 0));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, 0x402u);
    EXPECT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, 0x402u);
    ASSERT_TRUE(PostThreadMessageA(self, 0x404, 0, 0));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, 0x403u);
    EXPECT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, 0x404u);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
}

// Posters and a receiver that keep meeting: nothing is lost, nothing waits
// for ever, and each poster's messages arrive in the order it posted them.
TEST(ThreadLayer, BusyPostersAndReceiverLoseNothingAndKeepEachPostersOrder) {
    constexpr WPARAM kPerPoster = 20000;
    Collector collector;
    HANDLE thread = CreateThread(nullptr, 0, &Collector::Run, &collector, 0, &collector.idStoredByCreate);
    ASSERT_NE(thread, nullptr);
    std::vector<std::thread> posters;
    for (UINT poster = 0; poster < 2; ++poster) {
        posters.emplace_back([&, poster] {
            for (WPARAM i = 0; i < kPerPoster; ++i) {
                PostThreadMessageA(collector.idStoredByCreate, 0x400 + poster, i, 0);
                if (i % 1000 == 0) std::this_thread::yield();  // let the receiver run dry now and then
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 0, 0));
    ASSERT_TRUE(Ends(thread));
    CloseHandle(thread);

    WPARAM next[2] = {0, 0};
    for (const MSG& message : collector.received) {
        ASSERT_TRUE(message.message == 0x400 || message.message == 0x401);
        WPARAM& expected = next[message.message - 0x400];
        ASSERT_EQ(message.wParam, expected) << "poster " << message.message - 0x400;
        ++expected;
    }
    EXPECT_EQ(next[0], kPerPoster);
    EXPECT_EQ(next[1], kPerPoster);
}

}  // namespace

namespace {

// What StartThread's wait for its worker relies on: a set event releases its
// waiter, a reset one times out, and the handles of events and threads are
// told apart.
TEST(ThreadLayer, EventReleasesItsWaiterUntilReset) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);

    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    std::thread setter([&] { SetEvent(manual); });
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual event stays set";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "created set";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an auto-reset event lets one wait through";

    Collector collector;
    HANDLE thread = CreateThread(nullptr, 0, &Collector::Run, &collector, 0, &collector.idStoredByCreate);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(thread));
    PostThreadMessageA(collector.idStoredByCreate, WM_QUIT, 0, 0);
    EXPECT_TRUE(Ends(thread));

    for (HANDLE handle : {manual, automatic, thread}) EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(SetEvent(manual)) << "a closed handle";
}

}  // namespace
