// Writes the sample the quick start plays: three seconds of a rising chord,
// 16-bit 44100 Hz stereo WAV, each note panned a little differently; and
// the same PCM raw, the bytes a device is to receive when the WAV plays.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Little-endian 16-bit samples, as in the WAV's data chunk.
bool WriteRaw(const char* path, const std::vector<short>& samples) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool written = true;
    for (short sample : samples) {
        const auto value = static_cast<std::uint16_t>(sample);
        const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
        written = written && std::fwrite(bytes, 1, 2, file) == 2;
    }
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.wav OUTPUT.raw\n");
        return 2;
    }
    constexpr int kRate = 44100;
    constexpr int kFrames = kRate * 3;
    constexpr double kPi = 3.14159265358979323846;
    const double notesHz[] = {261.63, 329.63, 392.00, 523.25};
    const double notePan[] = {0.2, 0.4, 0.6, 0.8};
    constexpr double kNoteStep = 0.5;  // seconds between note starts

    std::vector<short> samples(kFrames * 2);
    for (int frame = 0; frame < kFrames; ++frame) {
        const double t = static_cast<double>(frame) / kRate;
        double left = 0, right = 0;
        for (int n = 0; n < 4; ++n) {
            const double since = t - n * kNoteStep;
            if (since < 0) continue;
            const double envelope = std::exp(-2.5 * since) * std::fmin(1.0, since * 200);
            const double tone = envelope * std::sin(2 * kPi * notesHz[n] * since);
            left += tone * (1 - notePan[n]);
            right += tone * notePan[n];
        }
        const double fadeOut = std::fmin(1.0, (kFrames - frame) / (0.05 * kRate));
        samples[frame * 2] = static_cast<short>(std::lround(0.3 * fadeOut * left * 32767));
        samples[frame * 2 + 1] = static_cast<short>(std::lround(0.3 * fadeOut * right * 32767));
    }

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "make_sample: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const bool written = sf_writef_short(file, samples.data(), kFrames) == kFrames;
    sf_close(file);
    if (!written) {
        std::fprintf(stderr, "make_sample: %s: write failed\n", argv[1]);
        return 1;
    }
    if (!WriteRaw(argv[2], samples)) {
        std::fprintf(stderr, "make_sample: %s: write failed\n", argv[2]);
        return 1;
    }
    return 0;
}
