// The command line.
#pragma once

#include "pcm_format.h"

#include <optional>
#include <string>
#include <vector>

// Stands for standard input among the files, or as the input of --raw.
inline constexpr char kStandardInputArgument[] = "-";

enum class InputKind { Files, Tone, RawStdin };

struct Options {
    InputKind input = InputKind::Files;
    std::vector<std::string> files;  // may hold kStandardInputArgument once
    double toneHz = 0;
    double toneSeconds = 2;
    PcmFormat format{2, 48000, 16};  // of a tone or of raw input
    bool quiet = false;
    std::string libraryPath;  // empty: beside the executable
    bool showHelp = false;
    bool showVersion = false;
    bool probe = false;  // only check for an output device

    bool ReadsStandardInput() const;
};

extern const char* const kUsage;

// Null with error set when the command line is not usable.
// args are the arguments after the program's name.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);
