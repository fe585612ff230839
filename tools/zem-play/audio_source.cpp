/*
 * Supplies PCM as whole frames, either computed as a sine tone or read as raw bytes from a stream,
 * and checks paths before they are opened. Each source settles its name and format when it is
 * built, and a caller then repeats Read until it returns 0. The raw source keeps an incomplete
 * frame from one Read to the next, so its calls must go in sequence into buffers that hold
 * maxFrames frames of Format().
 */
#include "audio_source.h"

#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

const char* const kStandardInputName = "standard input";
const char* const kCutShortWarning =
    "warning: the file is cut short: its header promises more audio than it holds (what it holds was played)";

bool IsStreamedLength(std::uint64_t dataBytes) { return dataBytes == 0x7ffff000u || dataBytes == 0xffffffffu; }

// Symbolic links are followed, so a link to a directory is refused too; pipes and devices pass.
bool IsFilePath(const std::string& path, std::string& reason) {
    std::error_code failure;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), failure);
    if (failure) {
        reason = failure.message();
        return false;
    }
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // told apart here.
    if (std::filesystem::is_directory(status)) {
        reason = "is a directory";
        return false;
    }
    return true;
}

bool IsReadableFile(const std::string& path, std::string& reason) {
    if (!IsFilePath(path, reason)) return false;
    std::FILE* file = OpenInputFile(path, reason);
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

namespace {

class ToneSource : public AudioSource {
public:
    ToneSource(double hz, double seconds, const PcmFormat& format) : hz_(hz) {
        name_ = "tone " + std::to_string(static_cast<long long>(std::lround(hz))) + " Hz";
        format_ = format;
        // Rounded to the nearest frame: 0.5 s at 11025 gives 5512.5, so 5513 frames.
        totalFrames_ = static_cast<std::uint64_t>(std::llround(seconds * format.rate));
    }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        constexpr double kPi = 3.14159265358979323846;
        constexpr double kAmplitude = 0.25 * 2147483647.0;
        // nextFrame_ never passes the total, so the subtraction cannot wrap. With 96000 frames in
        // all and 95000 done, a request for 4096 yields 1000, and the next one 0.
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(maxFrames, *totalFrames_ - nextFrame_));
        const std::uint32_t bytes = format_.bits / 8;
        for (std::size_t f = 0; f < frames; ++f, ++nextFrame_) {
            // Taken from the absolute frame number, so rounding does not add up and the size of
            // the reads leaves no trace. At 1000 Hz and 48000 frames per second, frame 12 is at
            // pi/2, the first peak.
            const double phase = 2 * kPi * hz_ * static_cast<double>(nextFrame_) / format_.rate;
            const auto sample = static_cast<std::int32_t>(std::lround(kAmplitude * std::sin(phase)));
            for (std::uint32_t c = 0; c < format_.channels; ++c, out += bytes) PackSample(sample, format_.bits, out);
        }
        return frames;
    }

private:
    double hz_;
    std::uint64_t nextFrame_ = 0;
};

class RawStreamSource : public AudioSource {
public:
    // Closes input at the end when it owns it.
    RawStreamSource(std::FILE* input, bool owned, const std::string& name, const RawFormat& format)
        : input_(input), owned_(owned), raw_(format) {
        name_ = name;
        format_ = format.Played();
        conversionNote_ = format.ConversionNote();
    }
    ~RawStreamSource() override {
        if (owned_) std::fclose(input_);
    }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        const std::size_t frameBytes = raw_.stored.FrameBytes();
        // Stored as played, the frames are read straight into out.
        const bool convert = !raw_.IsPlayedAsStored();
        stored_.resize(convert ? maxFrames * frameBytes : 0);
        std::uint8_t* in = convert ? stored_.data() : out;
        // Bytes of a frame left over from the last read come first.
        if (!partial_.empty()) std::memcpy(in, partial_.data(), partial_.size());
        // partial_ is shorter than a frame, so the subtraction holds for a maxFrames of 1 or more.
        // With 6-byte frames, 4 asked for and 2 bytes left over, 22 are requested; if 15 come, 17
        // make 2 frames and 5 bytes wait.
        const std::size_t have =
            partial_.size() + std::fread(in + partial_.size(), 1, maxFrames * frameBytes - partial_.size(), input_);
        if (have < maxFrames * frameBytes && std::ferror(input_)) error_ = std::strerror(errno);
        const std::size_t frames = have / frameBytes;
        // Copied out now because without conversion these bytes lie in the caller's buffer.
        partial_.assign(in + frames * frameBytes, in + have);
        // Only a read without one whole frame shows that the leftover bytes will never be
        // completed.
        if (frames == 0 && error_.empty() && !partial_.empty()) {
            const bool one = partial_.size() == 1;
            endNote_ = Count(partial_.size(), "trailing byte") + (one ? " is" : " are") + " not a whole frame and " +
                       (one ? "was" : "were") + " dropped";
        }
        if (convert) {
            const std::size_t storedBytes = raw_.stored.bits / 8, playedBytes = format_.bits / 8;
            const std::size_t samples = frames * format_.channels;
            for (std::size_t i = 0; i < samples; ++i) raw_.ConvertSample(in + i * storedBytes, out + i * playedBytes);
        }
        return frames;
    }

private:
    std::FILE* input_;
    bool owned_;
    RawFormat raw_;
    std::vector<std::uint8_t> stored_;  // the frames as read, when they are converted
    std::vector<std::uint8_t> partial_;
};

}  // namespace

std::unique_ptr<AudioSource> MakeTone(double hz, double seconds, const PcmFormat& format) {
    return std::make_unique<ToneSource>(hz, seconds, format);
}

std::unique_ptr<AudioSource> MakeRawStream(std::FILE* input, const std::string& name, const RawFormat& format) {
    return std::make_unique<RawStreamSource>(input, false, name, format);
}

std::unique_ptr<AudioSource> OpenRawFile(const std::string& path, const RawFormat& format, std::string& error) {
    if (!IsFilePath(path, error)) return nullptr;
    std::FILE* file = OpenInputFile(path, error);
    if (file == nullptr) return nullptr;
    // From here the source owns file, and its destructor closes it.
    return std::make_unique<RawStreamSource>(file, true, path, format);
}
