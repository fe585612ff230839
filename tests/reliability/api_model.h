// A reference model of the playback cycle, and a driver that makes calls of
// the exported functions chosen by a source of choices (a seeded generator,
// or a fuzzer's bytes) and checks each outcome against the model: the result
// of every init, the bytes that reach the device, the blocks left allocated.
//
// On the fake device (ZEM_FAKE_DEVICE: engine linked with it) blocks finish
// when the driver says so, which also lets a release find audio queued. On
// ALSA's file plugin blocks finish almost at once, so a release first lets
// them finish, as a careful host does.
#pragma once

#include "shims/allocation_counter.h"
#include "fixtures/test_support.h"
#include "zem_tamrel.h"

#ifdef ZEM_FAKE_DEVICE
#  include "fakes/fake_wave_out.h"
#  include "wave_out.h"
extern CWaveOut& g_waveOut;
#else
#  include "fixtures/alsa_file_device.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zem_test {

class Choices {
public:
    virtual ~Choices() = default;
    // A number in [0, n).
    virtual std::size_t Pick(std::size_t n) = 0;
};

struct Format {
    std::uint32_t channels, rate, bits;
    bool refused;
};

// The accepted formats first, then those the device refuses.
constexpr Format kModelFormats[] = {
    {2, 44100, 16, false}, {1, 8000, 8, false},  {2, 48000, 24, false}, {1, 22050, 32, false}, {6, 48000, 16, false},
    {2, 44100, 12, true},  {0, 44100, 16, true}, {2, 0, 16, true},      {1, 8000, 0, true},
};
constexpr std::size_t kAcceptedFormats = 5;

enum class Worker { Idle, Serving, EndedEarly };

// What the exported functions should do, from what the host has done so far.
struct Model {
    Worker worker = Worker::Idle;
    bool deviceOpen = false;
    bool notified = false;   // the open device's notifications reach a live worker
    std::size_t queued = 0;  // blocks on the device not yet finished
    Format format{};
    std::string played;  // bytes pushed while the device was open
};

// How often each outcome came up, to show what a run covered.
struct Coverage {
    int initStarted = 0, initRefused = 0, endedEarly = 0, playsTaken = 0, playsDropped = 0, releasesClosing = 0,
        releasesLeavingOpen = 0;
};

class ApiModel {
public:
    explicit ApiModel(Choices& choices) : choices_(choices) {
#ifdef ZEM_FAKE_DEVICE
        fake_.Reset();
#endif
    }

    // Each returns false once an outcome differs from the model; Failure()
    // then says how.
    bool Step() {
        ++step_;
        const std::size_t roll = Pick(100);
        if (roll < 15) return Init();
        if (roll < 75) return Play();
        if (roll < 89) return Finish(1 + Pick(4));
        if (roll < 91) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Pick(5)));
            return true;
        }
        return Release(Pick(2) == 0);
    }

    // Lets everything play out and releases, also a device left open.
    bool End() {
        if (!Finish(model_.queued) || !Release(true)) return false;
        if (model_.deviceOpen && !Release(true)) return false;
        if (model_.deviceOpen) return Fail("the device stays open");
        if (LiveNothrowAllocations() != 0) return Fail("blocks left allocated");
        return true;
    }

    const std::string& Failure() const { return failure_; }
    const Coverage& Seen() const { return seen_; }

private:
    std::size_t Pick(std::size_t n) { return choices_.Pick(n); }

    bool Fail(const std::string& what) {
        std::ostringstream text;
        text << "step " << step_ << ": " << what;
        failure_ = text.str();
        return false;
    }

    std::size_t PickLength() {
        switch (Pick(8)) {
            case 0: return 0;
            case 1: return Pick(256 * 1024 + 1);
            case 2: return 1 + Pick(7);  // less than a frame
            default: return Pick(4097);
        }
    }

    bool Init() {
        // One init in four asks for a format the device refuses.
        const Format& f = Pick(4) == 0
                              ? kModelFormats[kAcceptedFormats + Pick(std::size(kModelFormats) - kAcceptedFormats)]
                              : kModelFormats[Pick(kAcceptedFormats)];
#ifdef ZEM_FAKE_DEVICE
        fake_.queryResult = f.refused ? WAVERR_BADFORMAT : MMSYSERR_NOERROR;
#endif
        const std::int32_t result = zem_tamrel_init(f.channels, f.rate, f.bits);
        if (model_.worker != Worker::Idle) {
            ++seen_.initRefused;
            return result == -1 || Fail("init with a cycle started did not return -1");
        }
        // A device an earlier release left open is closed once its audio
        // has played; until then it goes on in its own format only.
        if (model_.deviceOpen && model_.queued == 0) {
            model_.deviceOpen = false;
            if (!CheckPlayed()) return false;
        }
        if (model_.deviceOpen && !SameFormat(f, model_.format)) {
            ++seen_.initRefused;
            return result == -1 || Fail("init in another format than the device left open did not return -1");
        }
        if (result != 0) return Fail("init did not return 0");
        ++seen_.initStarted;
        if (model_.deviceOpen || f.refused) {
            model_.worker = Worker::EndedEarly;
            ++seen_.endedEarly;
            return true;
        }
        model_.worker = Worker::Serving;
        model_.deviceOpen = model_.notified = true;
        model_.format = f;
        return true;
    }

    static bool SameFormat(const Format& a, const Format& b) {
        return a.channels == b.channels && a.rate == b.rate && a.bits == b.bits;
    }

    bool Play() {
        const std::size_t length = PickLength();
        const bool null = Pick(10) == 0;
        std::string buffer = PatternBytes(length, static_cast<std::uint32_t>(Pick(1u << 30)));
        zem_tamrel_play(null ? nullptr : reinterpret_cast<const std::uint8_t*>(buffer.data()), length);
        const bool taken = model_.deviceOpen && !(null && length > 0);
        if (taken) {
            model_.played += buffer;
            ++model_.queued;
        }
        ++(taken ? seen_.playsTaken : seen_.playsDropped);
        std::fill(buffer.begin(), buffer.end(), '\xA5');  // the host reuses its buffer at once
#ifdef ZEM_FAKE_DEVICE
        if (fake_.QueuedBlocks() != model_.queued) return Fail("queued blocks differ");
#endif
        return true;
    }

    // The device plays some of the queued blocks; the worker frees them.
    bool Finish(std::size_t count) {
#ifdef ZEM_FAKE_DEVICE
        count = std::min(count, model_.queued);
        fake_.FinishBlocks(count);
        model_.queued -= count;
        if (!model_.notified) {
            // Nobody takes these notifications: the blocks are lost by design.
            // Free them here so that what remains is the library's doing.
            const std::vector<WAVEHDR*> lost = fake_.TakeUndelivered();
            if (lost.size() != count) return Fail("lost notifications differ");
            for (WAVEHDR* header : lost) g_waveOut.OnBlockDone(nullptr, header);
        }
#else
        (void)count;
        model_.queued = 0;
#endif
        if (!WaitUntil([&] { return LiveNothrowAllocations() == 2 * model_.queued; })) {
            std::ostringstream text;
            text << LiveNothrowAllocations() << " allocations live, " << model_.queued << " blocks queued";
            return Fail(text.str());
        }
        return true;
    }

    bool Release(bool letAudioFinish) {
#ifndef ZEM_FAKE_DEVICE
        letAudioFinish = true;
#endif
        if (letAudioFinish && !Finish(model_.queued)) return false;
        zem_tamrel_release();
        model_.worker = Worker::Idle;
        if (!model_.deviceOpen) return true;
        if (model_.queued > 0) {
            model_.notified = false;  // the device refused to close; its worker is gone
            ++seen_.releasesLeavingOpen;
            return true;
        }
        model_.deviceOpen = model_.notified = false;
        ++seen_.releasesClosing;
        return CheckPlayed();
    }

    // Every byte pushed while the device was open reached it, in order.
    bool CheckPlayed() {
#ifdef ZEM_FAKE_DEVICE
        const std::string& expected = model_.played;
        const std::string captured = fake_.WrittenBytes();
#else
        // A device plays whole frames; each open starts a new capture.
        const Format& f = model_.format;
        const std::string expected = zem_test::WholeFrames(model_.played, f.channels * f.bits / 8);
        const std::string captured = device_.Captured(f.rate, f.channels, f.bits);
        device_.Clear();
        model_.played.clear();
#endif
        if (captured.size() != expected.size()) return Fail("the device got a different length");
        return captured == expected || Fail("the device got different bytes");
    }

    Choices& choices_;
    Model model_;
    Coverage seen_;
    int step_ = 0;
    std::string failure_;
#ifdef ZEM_FAKE_DEVICE
    FakeWaveOut& fake_ = FakeWaveOut::Get();
#else
    AlsaFileDevice device_;
#endif
};

}  // namespace zem_test
