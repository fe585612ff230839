// The command line.
#pragma once

#include "pcm_format.h"

#include <optional>
#include <string>
#include <vector>

enum class InputKind { Files, Tone, RawStdin };

struct Options {
    InputKind input = InputKind::Files;
    std::vector<std::string> files;
    double toneHz = 0;
    double toneSeconds = 2;
    PcmFormat format{2, 48000, 16};  // of a tone or of raw input
    bool quiet = false;
    std::string libraryPath;  // empty: beside the executable
    bool showHelp = false;
    bool showVersion = false;
};

extern const char* const kUsage;

// Null with error set when the command line is not usable.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
