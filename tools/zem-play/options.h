// The command line.
#pragma once

#include "pcm_format.h"

#include <optional>
#include <string>
#include <vector>

// Stands for standard input among the files, sound files or raw.
inline constexpr char kStandardInputArgument[] = "-";

enum class InputKind { Files, Tone, Raw };

struct Options {
    InputKind input = InputKind::Files;
    std::vector<std::string> files;  // sound files, or raw with --raw; may hold kStandardInputArgument once
    double toneHz = 0;
    double toneSeconds = 2;
    PcmFormat format{2, 48000, 16};  // of a tone, of raw input as stored, or the one --probe asks about
    SampleEncoding encoding = SampleEncoding::Signed;  // of raw input
    bool bigEndian = false;                            // of raw input
    bool quiet = false;
    std::string libraryPath;  // empty: beside the executable
    std::string device;       // empty: the library's own choice
    bool showHelp = false;
    bool showVersion = false;
    bool listDevices = false;
    bool probe = false;        // only check for an output device
    bool probeFormat = false;  // and whether it takes format

    RawFormat Raw() const { return RawFormat{format, encoding, bigEndian}; }

    bool ReadsStandardInput() const;
};

// --help's text: the usage, then every option this build takes.
std::string UsageText();

// Null with error set when the command line is not usable.
// args are the arguments after the program's name.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);
