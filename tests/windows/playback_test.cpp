// Plays through zem_tamrel.dll under Wine and checks what reached the
// device (captures.h).
#include "captures.h"
#include "zem_api.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Format {
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t bits;
    const char* captureName;
    std::uint8_t silence;
};

constexpr Format kStereo16{2, 44100, 16, "out-44100-2-16-S16_LE.raw", 0x00};
constexpr Format kMono8{1, 22050, 8, "out-22050-1-8-U8.raw", 0x80};
constexpr Format kStereo24{2, 48000, 24, "out-48000-2-24-S24_3LE.raw", 0x00};

std::uint32_t FrameBytes(const Format& format) { return format.channels * format.bits / 8; }

// Waits, bounded, until the capture holds at least this many bytes.
bool WaitForCapture(const std::string& name, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(CaptureDir() / name, error);
        if (!error && size >= bytes) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A quarter of a second of audio in blocks of uneven whole-frame sizes,
// each with its own byte pattern, so a lost, repeated or reordered block
// shows in the capture.
std::vector<Bytes> MakeBlocks(const Format& format) {
    std::vector<Bytes> blocks;
    std::uint32_t framesLeft = format.rate / 4;
    for (std::uint32_t i = 0; framesLeft > 0; ++i) {
        const std::uint32_t frames = std::min(framesLeft, format.rate / 100 * (1 + i % 3) + i % 7);
        Bytes block(frames * FrameBytes(format));
        for (std::size_t j = 0; j < block.size(); ++j) {
            block[j] = static_cast<std::uint8_t>(j * 31 + i * 17 + 1);
        }
        blocks.push_back(std::move(block));
        framesLeft -= frames;
    }
    return blocks;
}

Bytes Concatenate(const std::vector<Bytes>& blocks) {
    Bytes all;
    for (const Bytes& block : blocks) all.insert(all.end(), block.begin(), block.end());
    return all;
}

// Wine loads its audio driver in the first open of a process, which can
// outlast the library's bounded wait for the worker's open; opening once up
// front keeps the tests independent of that.
class WineAudioWarmUp : public ::testing::Environment {
public:
    void SetUp() override {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 44100 * 4;
        HWAVEOUT device = nullptr;
        if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
            waveOutClose(device);
        }
    }
};
::testing::Environment* const kWarmUp = ::testing::AddGlobalTestEnvironment(new WineAudioWarmUp);

class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { api_ = LoadZemApi(); }

    void SetUp() override {
        ASSERT_TRUE(api_.init && api_.play && api_.release && api_.getVersion);
        ASSERT_FALSE(CaptureDir().empty()) << "ZEM_CAPTURE_DIR is not set";
        ClearCaptures();
    }

    void TearDown() override {
        if (api_.release != nullptr) api_.release();
    }

    void Play(const std::vector<Bytes>& blocks) {
        for (const Bytes& block : blocks) api_.play(block.data(), block.size());
    }

    // Plays the blocks on the started cycle, lets them finish (the capture
    // then grows by silence), releases, and returns the capture.
    Bytes PlayAndRelease(const Format& format, const std::vector<Bytes>& blocks) {
        Play(blocks);
        const std::uintmax_t tenthOfSecond = format.rate / 10 * FrameBytes(format);
        EXPECT_TRUE(WaitForCapture(format.captureName, Concatenate(blocks).size() + tenthOfSecond));
        api_.release();
        return ReadCapture(format.captureName);
    }

    static ZemApi api_;
};

ZemApi Playback::api_{};

// void (*)() converts to and from any function pointer type.
template <typename Function>
void (*Address(Function function))() {
    return reinterpret_cast<void (*)()>(function);
}

TEST_F(Playback, FunctionsAreTheDllsDecoratedExports) {
    HMODULE module = GetModuleHandleA("zem_tamrel.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Address(api_.init), Address(GetProcAddress(module, kInitName)));
    EXPECT_EQ(Address(api_.play), Address(GetProcAddress(module, kPlayName)));
    EXPECT_EQ(Address(api_.release), Address(GetProcAddress(module, kReleaseName)));
    EXPECT_EQ(Address(api_.getVersion), Address(GetProcAddress(module, kGetVersionName)));
}

TEST_F(Playback, VersionTextNamesTheBuildAndStaysPut) {
    const char* before = api_.getVersion();
    ASSERT_NE(before, nullptr);
    const std::string text = before;
    EXPECT_TRUE(
        std::regex_match(text, std::regex("zem_player_sdk Build at [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << text;

    ASSERT_EQ(api_.init(kStereo16.channels, kStereo16.rate, kStereo16.bits), 0);
    api_.release();
    EXPECT_EQ(api_.getVersion(), before);
    EXPECT_EQ(api_.getVersion(), text);
}

// Each cycle follows the release of the one before, with another format.
TEST_F(Playback, CyclesPlayEachFormatByteExact) {
    for (const Format& format : {kStereo16, kMono8, kStereo24}) {
        SCOPED_TRACE(format.captureName);
        ClearCaptures();
        ASSERT_EQ(api_.init(format.channels, format.rate, format.bits), 0);
        const std::vector<Bytes> blocks = MakeBlocks(format);
        const Bytes capture = PlayAndRelease(format, blocks);
        EXPECT_EQ(CaptureFiles(), std::vector<std::string>{format.captureName});
        EXPECT_TRUE(IsPlayedThenSilence(capture, Concatenate(blocks), format.silence));
    }
}

TEST_F(Playback, SecondInitIsRefusedAndKeepsTheFirstFormat) {
    ASSERT_EQ(api_.init(kMono8.channels, kMono8.rate, kMono8.bits), 0);
    EXPECT_EQ(api_.init(kStereo16.channels, kStereo16.rate, kStereo16.bits), -1);
    const std::vector<Bytes> blocks = MakeBlocks(kMono8);
    const Bytes capture = PlayAndRelease(kMono8, blocks);
    EXPECT_EQ(CaptureFiles(), std::vector<std::string>{kMono8.captureName});
    EXPECT_TRUE(IsPlayedThenSilence(capture, Concatenate(blocks), kMono8.silence));
}

TEST_F(Playback, PlayBeforeInitIsDropped) {
    Play(MakeBlocks(kStereo16));
    api_.release();
    EXPECT_TRUE(CaptureFiles().empty());
}

// Wine refuses a rate of 0 Hz at the format query.
TEST_F(Playback, RefusedFormatDropsBlocksAndBlocksInitUntilRelease) {
    ASSERT_EQ(api_.init(2, 0, 16), 0);
    Play(MakeBlocks(kStereo16));
    EXPECT_EQ(api_.init(kStereo16.channels, kStereo16.rate, kStereo16.bits), -1);
    api_.release();
    EXPECT_TRUE(CaptureFiles().empty());
    EXPECT_EQ(api_.init(kStereo16.channels, kStereo16.rate, kStereo16.bits), 0);
}

}  // namespace
