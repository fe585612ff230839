#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const kUsage =
    "usage: zem-play [-q] [--library PATH] FILE...\n"
    "       zem-play [-q] [--library PATH] --tone HZ [--seconds S] [--rate R] [--channels C] [--bits B]\n"
    "       zem-play [-q] [--library PATH] --raw --rate R --channels C --bits B -\n"
    "Plays sound files, a sine tone or raw PCM from standard input through the\n"
    "zem_tamrel library (by default the one beside this program, else the installed one).\n"
    "  -q              show nothing but errors\n"
    "  --bits B        8 (unsigned), 16, 24 or 32 (signed little-endian); tone default 16\n"
    "  --rate R        frames per second; tone default 48000\n"
    "  --channels C    tone default 2\n"
    "  --seconds S     tone length, default 2\n"
    "  --version       print the library's version text\n";

namespace {

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseWhole(const std::string& text, std::uint32_t& value) {
    double number = 0;
    if (!ParseNumber(text, number) || number < 0 || number > 4294967295.0 || number != std::floor(number))
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool CheckFormat(const PcmFormat& format, std::string& error) {
    if (format.channels < 1 || format.channels > 32) {
        error = "--channels must be 1 to 32";
    } else if (format.rate < 1000 || format.rate > 768000) {
        error = "--rate must be 1000 to 768000";
    } else if (!IsSupportedBits(format.bits)) {
        error = "--bits must be 8, 16, 24 or 32";
    }
    return error.empty();
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options options;
    bool tone = false, raw = false, stdinDash = false, seconds = false;
    bool rate = false, channels = false, bits = false;
    bool onlyFiles = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyFiles || arg.empty() || arg[0] != '-') {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "-") {
            stdinDash = true;
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // --name=value is the same as --name value.
        std::optional<std::string> attached;
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            attached = arg.substr(equals + 1);
            arg.erase(equals);
        }
        auto value = [&](std::string& out) {
            if (attached) {
                out = *attached;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto whole = [&](std::uint32_t& out, bool& seen) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseWhole(text, out)) {
                error = arg + " takes a whole number, not '" + text + "'";
                return false;
            }
            seen = true;
            return true;
        };
        auto positive = [&](double& out, bool& seen) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseNumber(text, out) || out <= 0) {
                error = arg + " takes a number above 0, not '" + text + "'";
                return false;
            }
            seen = true;
            return true;
        };

        bool ok = true;
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            options.showHelp = true;
        } else if (arg == "--version") {
            options.showVersion = true;
        } else if (arg == "--library") {
            ok = value(options.libraryPath);
        } else if (arg == "--tone") {
            ok = positive(options.toneHz, tone);
        } else if (arg == "--seconds") {
            ok = positive(options.toneSeconds, seconds);
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--rate") {
            ok = whole(options.format.rate, rate);
        } else if (arg == "--channels") {
            ok = whole(options.format.channels, channels);
        } else if (arg == "--bits") {
            ok = whole(options.format.bits, bits);
        } else {
            error = "unknown option " + arg;
            ok = false;
        }
        if (!ok) return std::nullopt;
        if (attached && (arg == "-q" || arg == "--quiet" || arg == "--raw" || arg == "--help" || arg == "--version")) {
            error = arg + " takes no value";
            return std::nullopt;
        }
    }
    if (options.showHelp || options.showVersion) return options;

    const bool formatGiven = rate || channels || bits;
    if (tone && raw) {
        error = "--tone and --raw cannot be used together";
    } else if (raw) {
        options.input = InputKind::RawStdin;
        if (!rate || !channels || !bits) {
            error = "--raw needs --rate, --channels and --bits";
        } else if (!stdinDash || !options.files.empty()) {
            error = "--raw reads standard input only: give '-' and no files";
        } else if (seconds) {
            error = "--seconds goes with --tone";
        }
    } else if (tone) {
        options.input = InputKind::Tone;
        if (stdinDash || !options.files.empty()) error = "--tone plays no files";
    } else if (formatGiven || seconds) {
        error = "--rate, --channels, --bits and --seconds go with --tone or --raw";
    } else if (stdinDash) {
        error = "'-' (standard input) needs --raw";
    } else if (options.files.empty()) {
        error = "nothing to play";
    }
    if (error.empty() && options.input != InputKind::Files) CheckFormat(options.format, error);
    if (error.empty() && tone && options.toneHz >= options.format.rate / 2.0)
        error = "--tone must be below half the rate (" + std::to_string(options.format.rate / 2) + " Hz)";
    if (!error.empty()) return std::nullopt;
    return options;
}
