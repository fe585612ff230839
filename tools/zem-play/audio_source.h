// Where the audio comes from: a sound file (named, or on standard input), a
// generated tone or raw PCM (named, or on standard input). Each hands out
// whole frames in the library's layout.
#pragma once

#include "pcm_format.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class AudioSource {
public:
    virtual ~AudioSource() = default;

    const std::string& Name() const { return name_; }
    const PcmFormat& Format() const { return format_; }
    // Unknown for a stream.
    std::optional<std::uint64_t> TotalFrames() const { return totalFrames_; }
    // Set when the source's own samples are not what gets played.
    const std::string& ConversionNote() const { return conversionNote_; }
    // Set, once the source has been read to its end, when something of it
    // was left unplayed that is no fault (a trailing part of a frame).
    const std::string& EndNote() const { return endNote_; }
    // Set, once the source has been read to its end, when it was damaged
    // but all it held was played (a file cut short).
    const std::string& Warning() const { return warning_; }

    // Writes up to maxFrames frames to out; returns how many, 0 at the end or
    // on a read error (then Error() tells it).
    virtual std::size_t Read(std::uint8_t* out, std::size_t maxFrames) = 0;
    const std::string& Error() const { return error_; }

protected:
    std::string name_;
    PcmFormat format_;
    std::optional<std::uint64_t> totalFrames_;
    std::string conversionNote_;
    std::string endNote_;
    std::string warning_;
    std::string error_;
};

// How a source reading standard input is named in messages.
extern const char* const kStandardInputName;

// What a source's Warning() says when a file holds less audio than its
// header promises.
extern const char* const kCutShortWarning;

// A data chunk length that streaming writers put in a header they cannot
// come back to (0x7ffff000, 0xffffffff): the audio runs to the end of the
// input, and a file that ends earlier is not cut short.
bool IsStreamedLength(std::uint64_t dataBytes);

// False with a reason when path names nothing or a directory.
bool IsFilePath(const std::string& path, std::string& reason);

// False with a reason when path is no file that can be opened to be read.
bool IsReadableFile(const std::string& path, std::string& reason);

// Null with error set when the file cannot be played. The system's own
// reader: libsndfile on Linux, the multimedia file functions on Windows.
std::unique_ptr<AudioSource> OpenSoundFile(const std::string& path, std::string& error);

// A sound file arriving on standard input, read as it comes; null with error
// set when it cannot be played.
std::unique_ptr<AudioSource> OpenSoundStdin(std::string& error);

std::unique_ptr<AudioSource> MakeTone(double hz, double seconds, const PcmFormat& format);

// Raw PCM read from input until its end, converted to the library's layout
// when it is stored otherwise; a trailing part of a frame is dropped, with
// an end note. input stays open.
std::unique_ptr<AudioSource> MakeRawStream(std::FILE* input, const std::string& name, const RawFormat& format);

// The same from a named file; null with error set when it cannot be opened.
std::unique_ptr<AudioSource> OpenRawFile(const std::string& path, const RawFormat& format, std::string& error);
