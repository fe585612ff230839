// A host program as a user builds it against the library, by each of the
// ways the README shows. Prints the version text, plays the file INPUT
// (16-bit stereo PCM at 44100 Hz) through the library in blocks of uneven
// sizes, and releases so that the file CAPTURE, which the test's device
// writes what it plays into, holds as many bytes. Exit status 0 when it all
// went so.
//
// usage: play_pattern INPUT CAPTURE
#include "zem_tamrel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#  include <mmsystem.h>
#endif

namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBits = 16;
constexpr std::size_t kFrameBytes = kChannels * kBits / 8;

// Wine's device goes on writing silence after the audio, so the capture
// holds all of it while the device is open. ALSA's file plugin writes the
// last of it when the device closes, which the library does only once the
// queued audio has played: until then a release leaves the device open, and
// a later release tries again.
#ifdef _WIN32
constexpr bool kCaptureCompleteOnClose = false;
#else
constexpr bool kCaptureCompleteOnClose = true;
#endif

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t FileSize(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

// Wine loads its audio driver in a process's first open of a device, which
// can take longer than init waits for the worker's open.
void WarmUpAudio() {
#ifdef _WIN32
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kChannels;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = kBits;
    format.nBlockAlign = kFrameBytes;
    format.nAvgBytesPerSec = kRate * kFrameBytes;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
        waveOutClose(device);
    }
#endif
}

int Fail(const char* what) {
    std::fprintf(stderr, "play_pattern: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: play_pattern INPUT CAPTURE");
    const std::vector<std::uint8_t> input = ReadFile(argv[1]);
    if (input.empty() || input.size() % kFrameBytes != 0) return Fail("the input is not whole frames");

    std::printf("%s\n", zem_tamrel_get_version());
    WarmUpAudio();
    if (zem_tamrel_init(kChannels, kRate, kBits) != 0) return Fail("init did not return 0");
    for (std::size_t offset = 0, block = 0; offset < input.size(); ++block) {
        const std::size_t bytes = std::min(input.size() - offset, (441 * (1 + block % 3) + block % 7) * kFrameBytes);
        zem_tamrel_play(input.data() + offset, bytes);
        offset += bytes;
    }

    // Waits, bounded, until the capture holds the input, then releases.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FileSize(argv[2]) < input.size()) {
        if (std::chrono::steady_clock::now() > deadline) return Fail("the device did not receive the whole input");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kCaptureCompleteOnClose) zem_tamrel_release();
    }
    zem_tamrel_release();
    return 0;
}
