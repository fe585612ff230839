// Sound files read through libsndfile: WAV, AIFF, FLAC, Ogg and the rest.
#include "audio_source.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Integer PCM subtypes that are played at their own width, sample for sample.
std::uint32_t IntegerBits(int subtype) {
    // Zero stands for every subtype that isn't plain integer PCM, and SoundFileSource then reads
    // it as float and plays it as 16-bit.
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// The data chunk's line of libsndfile's log ("data : N", "SSND : N", with
// "(should be M)" after it when the file holds less than N bytes of audio).
struct DataChunkLine {
    std::optional<std::uint64_t> declaredBytes;  // unset when the log has no such line
    bool longerThanTheFile = false;
};

DataChunkLine ReadDataChunkLine(SNDFILE* file) {
    std::string log(4096, '\0');
    sf_command(file, SFC_GET_LOG_INFO, &log[0], static_cast<int>(log.size()));
    DataChunkLine found;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 4, "data") != 0 && line.compare(0, 4, "SSND") != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        found.declaredBytes = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        found.longerThanTheFile = line.find("should be") != std::string::npos;
    }
    return found;
}

std::string SubtypeName(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype;
    // The question is about a format and not an open file, hence the null handle.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr) return info.name;
    return "compressed audio";
}

// Through a pipe libsndfile cannot seek: the header's length is a promise
// (streaming writers put a placeholder there), and a format it can only
// read by seeking yields no audio at all.
enum class Input { Seekable, Pipe };

class SoundFileSource : public AudioSource {
public:
    SoundFileSource(SNDFILE* file, const SF_INFO& info, const std::string& name, Input input)
        : file_(file),
          fileChannels_(static_cast<std::uint32_t>(info.channels)),
          input_(input),
          headerFrames_(info.frames) {
        const DataChunkLine data = ReadDataChunkLine(file);
        streamed_ = data.declaredBytes && IsStreamedLength(*data.declaredBytes);
        // From a file libsndfile sees the shortfall at once; through a pipe,
        // only the count of frames read tells it.
        cutShort_ = input == Input::Seekable && data.longerThanTheFile && !streamed_;
        name_ = name;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const std::uint32_t bits = IntegerBits(subtype);
        convert_ = bits == 0;
        format_ = PcmFormat{fileChannels_, static_cast<std::uint32_t>(info.samplerate), convert_ ? 16u : bits};
        if (input == Input::Seekable && info.frames >= 0 && info.frames != SF_COUNT_MAX)
            totalFrames_ = static_cast<std::uint64_t>(info.frames);
        if (convert_) {
            conversionNote_ = SubtypeName(subtype) + " converted to 16-bit";
        } else if (subtype == SF_FORMAT_PCM_S8) {
            conversionNote_ = "signed 8-bit converted to unsigned 8-bit";
        }
    }
    ~SoundFileSource() override { sf_close(file_); }

    std::size_t Read(std::uint8_t* out, std::size_t maxFrames) override {
        const std::size_t samples = maxFrames * fileChannels_;
        sf_count_t frames = 0;
        if (convert_) {
            floats_.resize(samples);
            frames = sf_readf_float(file_, floats_.data(), static_cast<sf_count_t>(maxFrames));
            for (sf_count_t i = 0; i < frames * fileChannels_; ++i) PackFloatAs16(floats_[i], out + i * 2);
        } else {
            ints_.resize(samples);
            frames = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(maxFrames));
            const std::uint32_t bytes = format_.bits / 8;
            for (sf_count_t i = 0; i < frames * fileChannels_; ++i) PackSample(ints_[i], format_.bits, out + i * bytes);
        }
        if (frames <= 0) {
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                error_ = sf_strerror(file_);
            } else if (input_ == Input::Pipe && framesRead_ == 0 && headerFrames_ > 0) {
                error_ = "no audio could be read: libsndfile reads this format only from a file, so give its name";
            } else if (cutShort_ || (input_ == Input::Pipe && !streamed_ && framesRead_ < headerFrames_)) {
                warning_ = kCutShortWarning;
            }
            return 0;
        }
        framesRead_ += frames;
        return static_cast<std::size_t>(frames);
    }

private:
    SNDFILE* file_;
    std::uint32_t fileChannels_;
    Input input_;
    sf_count_t headerFrames_;
    bool streamed_ = false;  // the header's length is a streaming writer's placeholder
    bool cutShort_ = false;  // known from the header, for a file that can be seeked
    bool convert_ = false;
    sf_count_t framesRead_ = 0;
    std::vector<int> ints_;
    std::vector<float> floats_;
};

std::unique_ptr<AudioSource> Opened(SNDFILE* file, const SF_INFO& info, const std::string& name, Input input,
                                    std::string& error) {
    // No source exists yet to own the handle, so it is closed here. The rate must not be zero, as
    // the player divides by it.
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "no channels or no sample rate in the file";
        return nullptr;
    }
    return std::make_unique<SoundFileSource>(file, info, name, input);
}

}  // namespace

std::unique_ptr<AudioSource> OpenSoundFile(const std::string& path, std::string& error) {
    if (!IsFilePath(path, error)) return nullptr;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With no handle to ask, a null one gives the error of the failed open.
        error = std::string("not a sound file that can be read (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    return Opened(file, info, path, Input::Seekable, error);
}

std::unique_ptr<AudioSource> OpenSoundStdin(std::string& error) {
    // A file redirected to standard input is read like any file.
    const Input input = lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0 ? Input::Seekable : Input::Pipe;
    SF_INFO info{};
    // SF_FALSE keeps sf_close from closing the descriptor, so standard input stays open after the
    // source is gone.
    SNDFILE* file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        error = std::string(input == Input::Pipe ? "not a sound file that can be read from a pipe ("
                                                 : "not a sound file that can be read (") +
                sf_strerror(nullptr) + ")";
        if (input == Input::Pipe) error += "; some formats, FLAC among them, are read only from a named file";
        return nullptr;
    }
    return Opened(file, info, kStandardInputName, input, error);
}
