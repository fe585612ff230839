#include "audio_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Integer PCM subtypes that are played at their own width, sample for sample.
std::uint32_t IntegerBits(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// libsndfile notes "(should be N)" on the data chunk's line of its log when
// the header promises more audio than the file holds.
bool CutShort(SNDFILE* file) {
    std::string log(4096, '\0');
    sf_command(file, SFC_GET_LOG_INFO, &log[0], static_cast<int>(log.size()));
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if ((line.compare(0, 4, "data") == 0 || line.compare(0, 4, "SSND") == 0) &&
            line.find("should be") != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

std::string SubtypeName(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr)
        return info.name;
    return "compressed audio";
}

class SoundFileSource : public AudioSource {
public:
    SoundFileSource(SNDFILE* file, const SF_INFO& info, const std::string& path)
        : file_(file), fileChannels_(static_cast<std::uint32_t>(info.channels)), cutShort_(CutShort(file)) {
        name_ = path;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const std::uint32_t bits = IntegerBits(subtype);
        convert_ = bits == 0;
        format_ = PcmFormat{fileChannels_, static_cast<std::uint32_t>(info.samplerate), convert_ ? 16u : bits};
        if (info.frames >= 0 && info.frames != SF_COUNT_MAX)
            totalFrames_ = static_cast<std::uint64_t>(info.frames);
        if (convert_) conversionNote_ = SubtypeName(subtype) + " converted to 16-bit";
    }
    ~SoundFileSource() override { sf_close(file_); }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        const std::size_t samples = maxFrames * fileChannels_;
        sf_count_t frames = 0;
        if (convert_) {
            floats_.resize(samples);
            frames = sf_readf_float(file_, floats_.data(), static_cast<sf_count_t>(maxFrames));
            for (sf_count_t i = 0; i < frames * fileChannels_; ++i) {
                const float clamped = std::clamp(floats_[i], -1.0f, 1.0f);
                const auto sample16 = static_cast<std::int32_t>(std::lround(clamped * 32767.0f));
                PackSample(sample16 * 65536, 16, out + i * 2);
            }
        } else {
            ints_.resize(samples);
            frames = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(maxFrames));
            const std::uint32_t bytes = format_.bits / 8;
            for (sf_count_t i = 0; i < frames * fileChannels_; ++i)
                PackSample(ints_[i], format_.bits, out + i * bytes);
        }
        if (frames <= 0) {
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                error_ = sf_strerror(file_);
            } else if (cutShort_) {
                error_ = "the file is cut short: its header promises more audio than it holds";
            }
            return 0;
        }
        return static_cast<std::size_t>(frames);
    }

private:
    SNDFILE* file_;
    std::uint32_t fileChannels_;
    bool cutShort_;
    bool convert_ = false;
    std::vector<int> ints_;
    std::vector<float> floats_;
};

class ToneSource : public AudioSource {
public:
    ToneSource(double hz, double seconds, const PcmFormat& format) : hz_(hz) {
        name_ = "tone " + std::to_string(static_cast<long long>(std::lround(hz))) + " Hz";
        format_ = format;
        totalFrames_ = static_cast<std::uint64_t>(std::llround(seconds * format.rate));
    }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        constexpr double kPi = 3.14159265358979323846;
        constexpr double kAmplitude = 0.25 * 2147483647.0;
        const std::size_t frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(maxFrames, *totalFrames_ - nextFrame_));
        const std::uint32_t bytes = format_.bits / 8;
        for (std::size_t f = 0; f < frames; ++f, ++nextFrame_) {
            const double phase = 2 * kPi * hz_ * static_cast<double>(nextFrame_) / format_.rate;
            const auto sample = static_cast<std::int32_t>(std::lround(kAmplitude * std::sin(phase)));
            for (std::uint32_t c = 0; c < format_.channels; ++c, out += bytes)
                PackSample(sample, format_.bits, out);
        }
        return frames;
    }

private:
    double hz_;
    std::uint64_t nextFrame_ = 0;
};

class RawStreamSource : public AudioSource {
public:
    RawStreamSource(std::FILE* input, const std::string& name, const PcmFormat& format)
        : input_(input) {
        name_ = name;
        format_ = format;
    }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        const std::size_t frameBytes = format_.FrameBytes();
        // Bytes of a frame left over from the last read come first.
        if (!partial_.empty()) std::memcpy(out, partial_.data(), partial_.size());
        const std::size_t have = partial_.size() +
            std::fread(out + partial_.size(), 1, maxFrames * frameBytes - partial_.size(), input_);
        if (have < maxFrames * frameBytes && std::ferror(input_)) error_ = std::strerror(errno);
        const std::size_t frames = have / frameBytes;
        partial_.assign(out + frames * frameBytes, out + have);
        if (frames == 0 && error_.empty() && !partial_.empty())
            error_ = std::to_string(partial_.size()) + " trailing bytes are not a whole frame and were dropped";
        return frames;
    }

private:
    std::FILE* input_;
    std::vector<std::uint8_t> partial_;
};

}  // namespace

std::unique_ptr<AudioSource> OpenSoundFile(const std::string& path, std::string& error) {
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure) {
        error = failure.message();
        return nullptr;
    }
    if (std::filesystem::is_directory(status)) {
        error = "is a directory";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = std::string("not a sound file that can be read (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "no channels or no sample rate in the file";
        return nullptr;
    }
    return std::make_unique<SoundFileSource>(file, info, path);
}

std::unique_ptr<AudioSource> MakeTone(double hz, double seconds, const PcmFormat& format) {
    return std::make_unique<ToneSource>(hz, seconds, format);
}

std::unique_ptr<AudioSource> MakeRawStream(std::FILE* input, const std::string& name,
                                           const PcmFormat& format) {
    return std::make_unique<RawStreamSource>(input, name, format);
}
