// The monitor capture's finders on recordings made up for the purpose: what
// the latency and gaps rows report is only as true as these.
#include "monitor_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zem_bench {
namespace {

constexpr unsigned kRate = 48000;
constexpr std::int64_t kChunkHeardNs = 5000000000;

// One chunk heard from kChunkHeardNs on.
Heard OneChunk(std::vector<std::int16_t> samples) {
    Heard heard;
    heard.samples = std::move(samples);
    heard.chunkStart = {0};
    heard.chunkHeardNs = {kChunkHeardNs};
    heard.rate = kRate;
    return heard;
}

// A full-scale 250 Hz square wave whose every edge leaves edgeFrames quiet
// frames, as a resampling server's does.
void AppendSquare(std::vector<std::int16_t>& samples, std::size_t frames, std::size_t edgeFrames) {
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t inHalf = f % 96;
        samples.push_back(inHalf < edgeFrames ? 0 : (f / 96) % 2 ? 32767 : -32767);
    }
}

TEST(FindSilences, EdgesOfAResampledWaveAreNoSilence) {
    std::vector<std::int16_t> samples(4800, 0);  // quiet before the wave
    AppendSquare(samples, 48000, 4);
    samples.resize(samples.size() + 4800, 0);  // and after it
    const Silences silences = FindSilences(OneChunk(samples));
    EXPECT_EQ(silences.count, 0);
    EXPECT_NEAR(silences.soundMs, 1000, 2.1);
}

TEST(FindSilences, FindsEachSilenceOfAMillisecondOrMoreInsideTheWave) {
    struct Case {
        std::size_t gapFrames;
        int silences;
    };
    // The wave after the gap opens with an edge's 4 quiet frames: 40 + 4
    // stay under 1 ms (48 frames).
    for (const Case& c : {Case{40, 0}, Case{48, 1}, Case{480, 1}}) {
        std::vector<std::int16_t> samples(4800, 0);
        AppendSquare(samples, 24000, 4);
        samples.resize(samples.size() + c.gapFrames, 0);
        AppendSquare(samples, 24000, 4);
        const Silences silences = FindSilences(OneChunk(samples));
        EXPECT_EQ(silences.count, c.silences) << c.gapFrames << " quiet frames";
        if (c.silences == 0) continue;
        // The gap, and an edge's quiet frames beside it at most.
        EXPECT_GE(silences.longestMs, c.gapFrames * 1e3 / kRate);
        EXPECT_LE(silences.longestMs, (c.gapFrames + 8) * 1e3 / kRate);
        EXPECT_DOUBLE_EQ(silences.totalMs, silences.longestMs);
    }
}

TEST(FindSilences, NothingLoudIsNoSound) {
    const Silences silences = FindSilences(OneChunk(std::vector<std::int16_t>(48000, 257)));
    EXPECT_EQ(silences.count, 0);
    EXPECT_EQ(silences.soundMs, 0);
}

// A click opening after quiet, at frame `at`: 1 ms at full scale, 1 ms at
// its negative, with quiet sound elsewhere.
void PutClick(std::vector<std::int16_t>& samples, std::size_t at) {
    for (std::size_t f = 0; f < 96; ++f) samples[at + f] = f < 48 ? 32767 : -32767;
}

TEST(ClickOnsets, EachClickAtItsFirstLoudFrameByItsChunksStamp) {
    std::vector<std::int16_t> samples(48000, 257);
    PutClick(samples, 4800);
    PutClick(samples, 30000);
    Heard heard = OneChunk(samples);
    // The second click lies in a later chunk, stamped 3 ms late: the stamps
    // of the chunk it is in count, not a count of frames from the start.
    heard.chunkStart.push_back(24000);
    heard.chunkHeardNs.push_back(kChunkHeardNs + 500000000 + 3000000);
    const std::vector<std::int64_t> onsets = ClickOnsets(heard, 0.05);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_EQ(onsets[0], kChunkHeardNs + 100000000);
    EXPECT_EQ(onsets[1], kChunkHeardNs + 625000000 + 3000000);
}

TEST(ClickOnsets, ALoudFrameTooSoonAfterTheLastIsNoNewClick) {
    std::vector<std::int16_t> samples(48000, 257);
    PutClick(samples, 4800);
    PutClick(samples, 4800 + 96 + 1000);  // 20 ms of quiet after the first
    EXPECT_EQ(ClickOnsets(OneChunk(samples), 0.05).size(), 1u);
}

}  // namespace
}  // namespace zem_bench
