// The fixture of a sound server's path tested on a made-up server (Fake:
// FakePulseAudio or FakePipeWire): the path forced by ZEM_TAMREL_OUTPUT, a
// first cycle that brings up what stays for good (the server's library, the
// sanitizers' threads), and at the end no stream, connection, thread or
// descriptor left behind.
#pragma once

#include "process_counters.h"
#include "test_support.h"
#include "wait_until.h"
#include "wave_test_calls.h"
#include "zem_tamrel.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zem_test {

template <typename Fake>
class PathTest : public ::testing::Test {
public:
    // The format of every cycle the fixture plays.
    static constexpr std::uint32_t kRate = 48000, kChannels = 2, kBits = 16;
    static constexpr std::size_t kFrameBytes = kChannels * kBits / 8;

protected:
    explicit PathTest(const char* output) : output_(output) {}

    void SetUp() override {
        setenv("ZEM_TAMREL_OUTPUT", output_, 1);
        fake.emplace();
        ASSERT_EQ(zem_tamrel_init(kChannels, kRate, kBits), 0);
        zem_tamrel_release();
        ASSERT_TRUE(WaitUntil([&] { return fake->LiveConnections() == 0; }));
        threadsBefore = Threads();
        fdsBefore = OpenFds();
    }

    void TearDown() override {
        zem_tamrel_release();
        ForgetLastDevice();
        ExpectNothingLeft();
        fake.reset();
        unsetenv("ZEM_TAMREL_OUTPUT");
    }

    // No stream, connection, thread or descriptor the path made is left.
    void ExpectNothingLeft() {
        EXPECT_TRUE(WaitUntil([&] { return fake->LiveStreams() == 0 && fake->LiveConnections() == 0; }))
            << "a stream or connection left open";
        EXPECT_TRUE(WaitUntil([&] { return Threads() <= threadsBefore; })) << "threads left behind";
        EXPECT_TRUE(WaitUntil([&] { return OpenFds() <= fdsBefore; })) << "descriptors left behind";
    }

    // The made-up server failing the open at that step: what the format
    // query and the open return, and nothing left after them.
    void ExpectOpenFailing(typename Fake::OpenFault fault, MMRESULT query, MMRESULT open) {
        const WAVEFORMATEX format = Pcm(kChannels, kRate, kBits);
        fake->FailOpen(fault);
        EXPECT_EQ(Query(format), query);
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), open);
        if (open == MMSYSERR_NOERROR) {
            EXPECT_EQ(waveOutClose(handle), 0u);
        }
        ExpectNothingLeft();
    }

    void Restart(typename Fake::Settings settings) {
        fake.reset();
        fake.emplace(settings);
    }

    // Pushes blocks of 10 ms, each made of bytes(length, seed); what was
    // pushed.
    template <typename Bytes>
    static std::string PlayBlocksOf(int blocks, std::uint32_t seed, Bytes bytes) {
        std::string pushed;
        for (int i = 0; i < blocks; ++i) {
            const std::string block = bytes(kRate / 100 * kFrameBytes, seed + static_cast<std::uint32_t>(i));
            Play(block);
            pushed += block;
        }
        return pushed;
    }

    std::optional<Fake> fake;
    int threadsBefore = 0, fdsBefore = 0;

private:
    const char* output_;  // ZEM_TAMREL_OUTPUT's value
};

}  // namespace zem_test
