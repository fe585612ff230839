// WAV files read through the multimedia file functions: the RIFF chunks
// found with mmioDescend, the samples read with mmioRead.
#include "audio_source.h"

#include "text_win.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The bytes after the first two of an extensible format's sub-format GUID,
// whose first two are then the format tag.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t Little16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t Little32(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The fields of a format chunk that say how its samples are stored.
struct WavFormat {
    std::uint16_t tag = 0;  // an extensible format's sub-format
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

bool ParseFormat(const std::vector<std::uint8_t>& chunk, WavFormat& format) {
    if (chunk.size() < 16) return false;
    format.tag = Little16(&chunk[0]);
    format.channels = Little16(&chunk[2]);
    format.rate = Little32(&chunk[4]);
    format.blockAlign = Little16(&chunk[12]);
    format.bits = Little16(&chunk[14]);
    if (format.tag == kTagExtensible) {
        if (chunk.size() < 40 || std::memcmp(&chunk[26], kSubFormatTail, sizeof(kSubFormatTail)) != 0) return false;
        format.tag = Little16(&chunk[24]);
    }
    return true;
}

class WavFileSource : public AudioSource {
public:
    WavFileSource(HANDLE file, HMMIO mmio, const std::string& path, const WavFormat& wav, DWORD dataBytes)
        : file_(file), mmio_(mmio), fileFrameBytes_(wav.blockAlign), dataBytes_(dataBytes), bytesLeft_(dataBytes) {
        name_ = path;
        floatSize_ = wav.tag == kTagFloat ? wav.bits / 8u : 0u;
        format_ = PcmFormat{wav.channels, wav.rate, floatSize_ != 0 ? 16u : wav.bits};
        // A streamed length runs to the end of the file, which nothing says beforehand.
        if (!IsStreamedLength(dataBytes)) totalFrames_ = dataBytes / fileFrameBytes_;
        if (floatSize_ != 0) conversionNote_ = std::to_string(wav.bits) + " bit float converted to 16-bit";
    }
    ~WavFileSource() override {
        mmioClose(mmio_, MMIO_FHOPEN);
        CloseHandle(file_);
    }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        // Integer PCM is in the library's layout already.
        std::uint8_t* target = out;
        if (floatSize_ != 0) {
            floatBytes_.resize(maxFrames * fileFrameBytes_);
            target = floatBytes_.data();
        }
        const std::size_t wanted = std::min<std::size_t>(maxFrames * fileFrameBytes_, bytesLeft_);
        const LONG got = wanted == 0 ? 0 : mmioRead(mmio_, reinterpret_cast<HPSTR>(target), static_cast<LONG>(wanted));
        if (got < 0) {
            error_ = "the file cannot be read";
            return 0;
        }
        bytesLeft_ -= static_cast<DWORD>(got);
        const std::size_t frames = static_cast<std::size_t>(got) / fileFrameBytes_;
        if (frames == 0) {
            if (bytesLeft_ > 0 && !IsStreamedLength(dataBytes_)) warning_ = kCutShortWarning;
            return 0;
        }
        if (floatSize_ != 0) Convert(frames * format_.channels, out);
        return frames;
    }

private:
    void Convert(std::size_t samples, std::uint8_t* out) const {
        for (std::size_t i = 0; i < samples; ++i, out += 2) {
            if (floatSize_ == 4) {
                float sample;
                std::memcpy(&sample, &floatBytes_[i * 4], 4);
                PackFloatAs16(sample, out);
            } else {
                double sample;
                std::memcpy(&sample, &floatBytes_[i * 8], 8);
                PackFloatAs16(static_cast<float>(sample), out);
            }
        }
    }

    HANDLE file_;
    HMMIO mmio_;
    std::size_t fileFrameBytes_;
    DWORD dataBytes_;  // as the header gives it
    DWORD bytesLeft_;
    std::uint32_t floatSize_ = 0;           // 4 or 8 when the samples are floating point
    std::vector<std::uint8_t> floatBytes_;  // as read, before the conversion
};

// Why the format cannot be played, or empty when it can.
std::string Unplayable(const WavFormat& wav) {
    if (wav.channels == 0 || wav.rate == 0) return "no channels or no sample rate in the file";
    const bool integer = wav.tag == kTagPcm && IsSupportedBits(wav.bits);
    const bool floating = wav.tag == kTagFloat && (wav.bits == 32 || wav.bits == 64);
    if (!integer && !floating) {
        char tag[8];
        std::snprintf(tag, sizeof(tag), "0x%04X", wav.tag);
        return "a WAV format zem-play does not play (format tag " + std::string(tag) + ", " + Count(wav.bits, "bit") +
               "): it plays 8, 16, 24 and 32-bit PCM and 32 and 64-bit float";
    }
    if (wav.blockAlign != wav.channels * (wav.bits / 8u))
        return "the format chunk's block size does not fit its samples";
    return {};
}

// Finds the format and the data chunk, leaving mmio at the first sample.
std::string ReadHeader(HMMIO mmio, WavFormat& wav, DWORD& dataBytes) {
    // The file is one RIFF chunk of form WAVE.
    MMCKINFO riff{};
    if (mmioDescend(mmio, &riff, nullptr, 0) != MMSYSERR_NOERROR || riff.ckid != FOURCC_RIFF ||
        riff.fccType != mmioFOURCC('W', 'A', 'V', 'E'))
        return "not a WAV file";
    // A streaming writer's RIFF length (0xffffffff) would carry the search
    // for chunks past the end of the file, and wrap: the file's end bounds it.
    const LONG fileEnd = mmioSeek(mmio, 0, SEEK_END);
    mmioSeek(mmio, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET);
    if (fileEnd > 0 && riff.cksize > static_cast<DWORD>(fileEnd) - riff.dwDataOffset)
        riff.cksize = static_cast<DWORD>(fileEnd) - riff.dwDataOffset;
    MMCKINFO chunk{};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(mmio, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return "a WAV file without a format chunk";
    std::vector<std::uint8_t> format(std::min<DWORD>(chunk.cksize, 64));
    if (mmioRead(mmio, reinterpret_cast<HPSTR>(format.data()), static_cast<LONG>(format.size())) !=
            static_cast<LONG>(format.size()) ||
        !ParseFormat(format, wav))
        return "a WAV file whose format chunk cannot be read";
    const std::string unplayable = Unplayable(wav);
    if (!unplayable.empty()) return unplayable;
    // The data chunk may come before or after the format chunk.
    mmioSeek(mmio, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET);
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(mmio, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return "a WAV file without a data chunk";
    dataBytes = chunk.cksize;
    return {};
}

}  // namespace

std::unique_ptr<AudioSource> OpenSoundFile(const std::string& path, std::string& error) {
    if (!IsFilePath(path, error)) return nullptr;
    // Opened here rather than by name in mmioOpen, which takes names of at
    // most 128 characters and in the ANSI code page only.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    // With no name, mmioOpen reads the open file whose handle is in
    // adwInfo[0]; the system's handles fit in 32 bits.
    MMIOINFO info{};
    info.adwInfo[0] = HandleToULong(file);
    HMMIO mmio = mmioOpenW(nullptr, &info, MMIO_READ | MMIO_ALLOCBUF);
    if (mmio == nullptr) {
        CloseHandle(file);
        error = "the multimedia file functions cannot open it (error " + std::to_string(info.wErrorRet) + ")";
        return nullptr;
    }
    WavFormat wav;
    DWORD dataBytes = 0;
    error = ReadHeader(mmio, wav, dataBytes);
    if (!error.empty()) {
        mmioClose(mmio, MMIO_FHOPEN);
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<WavFileSource>(file, mmio, path, wav, dataBytes);
}

std::unique_ptr<AudioSource> OpenSoundStdin(std::string& error) {
    error = "on Windows sound files are read by name only; raw PCM comes through --raw";
    return nullptr;
}
