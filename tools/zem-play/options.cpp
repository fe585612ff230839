/*
 * Turns the argument list into an Options, or into nullopt with an error text. ParseOptions first
 * walks the arguments from left to right, storing values and noting which value options it met,
 * and then judges the combination once everything is known, so options may come in any order.
 * Number texts go through ParseNumber and ParseWhole during the walk, while ranges wait for
 * CheckFormat at the end. In the second half the error text itself is the state: later checks run
 * only while it is empty, so the first complaint is the one reported.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

// The defaults and accepted values named here are plain text that nothing keeps in step with the
// parser, so a change to either has to be made in both.
const char* const kUsage =
    "usage: zem-play [-q] [-D NAME] [--library PATH] FILE...   ('-' reads a sound file from standard input)\n"
    "       zem-play [-q] [-D NAME] [--library PATH] --tone HZ [--seconds S] [--rate R] [--channels C] [--bits B]\n"
    "       zem-play [-q] [-D NAME] [--library PATH] --raw --rate R --channels C --bits B [--encoding E]\n"
    "                [--endian E] FILE...   ('-' reads standard input)\n"
    "       zem-play [-q] [-D NAME] --probe [--rate R --channels C --bits B]\n"
    "       zem-play -L\n"
    "       zem-play [--library PATH] --version\n"
    "Plays sound files, a sine tone or raw PCM through the zem_tamrel library\n"
    "(by default the one beside this program, else the installed one).\n"
    "  -q, --quiet          show nothing but errors\n"
    "  -D, --device NAME    play on this ALSA PCM instead of the default\n"
    "  -L, --list-devices   list the ALSA PCMs to play on\n"
    "  --library PATH       the zem_tamrel library to load\n"
    "  --tone HZ            play a sine tone of HZ hertz\n"
    "  --seconds S          tone length, default 2\n"
    "  --raw                play the files as raw PCM, in the format --rate, --channels and --bits give\n"
    "  --rate R             frames per second; tone default 48000\n"
    "  --channels C         tone default 2\n"
    "  --bits B             8 (unsigned), 16, 24 or 32 (signed little-endian); tone default 16\n"
    "  --encoding E         raw samples: signed, unsigned or float (32-bit, played as 16-bit)\n"
    "  --endian E           raw samples: little (the default) or big\n"
    "  --probe              exit 0 when there is an output device (taking the format given), 1 when not\n"
    "  --version            print zem-play's version, the library file it loaded and its version text\n"
    "  -h, --help           show this help\n";

namespace {

// True only when the whole text is one finite number: "12x" leaves the x unread, "1e999" sets
// errno, and "inf" and "nan" are stopped by isfinite. Empty text is refused first, since strtod
// would leave end at the terminator and it would pass as 0.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be mistaken for a failure.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Goes through a double, which holds every 32-bit whole number exactly: "48e3" gives 48000 and
// "2.5" is refused. The range is tested before the cast because converting a double that does not
// fit is undefined. On failure value is left alone.
bool ParseWhole(const std::string& text, std::uint32_t& value) {
    double number = 0;
    if (!ParseNumber(text, number) || number < 0 || number > 4294967295.0 || number != std::floor(number)) return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

// sox's names of the encodings, and their short forms.
bool ParseEncoding(const std::string& text, SampleEncoding& encoding) {
    if (text == "signed" || text == "signed-integer") {
        encoding = SampleEncoding::Signed;
    } else if (text == "unsigned" || text == "unsigned-integer") {
        encoding = SampleEncoding::Unsigned;
    } else if (text == "float" || text == "floating-point") {
        encoding = SampleEncoding::Float;
    } else {
        return false;
    }
    return true;
}

// Stops at the first part out of range; both ends of each range are allowed. The result is read
// from error, so error must be empty on entry.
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

// Finds a "-" given after "--" too, since both are stored as the same file entry.
bool Options::ReadsStandardInput() const {
    return input != InputKind::Tone && std::find(files.begin(), files.end(), kStandardInputArgument) != files.end();
}

// The caller must pass error in empty: the checks after the loop take any text in it as a failure.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool raw = false, onlyFiles = false;
    // Serves twice: to refuse a repeated option in the loop, and to tell a given value from a
    // default afterwards. Plain flags are not entered, so they may be repeated.
    std::set<std::string> given;  // the value options met so far

    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because an attached value is cut off it below.
        std::string arg = args[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == kStandardInputArgument) {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // --name=value is the same as --name value, and so is -DNAME for -D.
        std::optional<std::string> attached;
        // Splits at the first equals sign, so "--library=a=b" gives the value "a=b".
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            attached = arg.substr(equals + 1);
            arg.erase(equals);
        } else if (arg.compare(0, 2, "-D") == 0 && arg.size() > 2) {
            // "-Dhw:0" becomes "-D" with the value "hw:0".
            attached = arg.substr(2);
            arg.erase(2);
        }
        // One spelling from here on, so that "-D x --device y" is caught as given twice and the
        // later look-ups need only the long name.
        if (arg == "-D") arg = "--device";
        // Takes the attached value if there is one, else the next argument, advancing i so that
        // the loop does not read it again. That argument is taken whatever it looks like:
        // "--library -q" makes "-q" the path.
        auto value = [&](std::string& out) {
            if (!given.insert(arg).second) {
                error = arg + " is given twice";
                return false;
            }
            if (attached) {
                out = *attached;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Only the form of the number is checked here; whether it suits a rate, a channel count or
        // a sample size is left to CheckFormat.
        auto whole = [&](std::uint32_t& out) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseWhole(text, out)) {
                error = arg + " takes a whole number, not '" + text + "'";
                return false;
            }
            return true;
        };
        auto positive = [&](double& out) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseNumber(text, out) || out <= 0) {
                error = arg + " takes a number above 0, not '" + text + "'";
                return false;
            }
            return true;
        };

        bool ok = true;
        // Assumed to be a plain flag until the last branch says otherwise; this lets a single test
        // after the chain refuse something like "--quiet=yes".
        bool flag = true;
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            options.showHelp = true;
        } else if (arg == "--version") {
            options.showVersion = true;
        } else if (arg == "--probe") {
            options.probe = true;
        } else if (arg == "-L" || arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--raw") {
            raw = true;
        } else {
            flag = false;
            std::string text;
            if (arg == "--library") {
                ok = value(options.libraryPath);
            } else if (arg == "--device") {
                ok = value(options.device);
                // "--device=" arrives here as an empty value, which main would take as no device
                // chosen.
                if (ok && options.device.empty()) {
                    error = "--device needs the name of an ALSA PCM";
                    ok = false;
                }
            } else if (arg == "--encoding") {
                ok = value(text);
                if (ok && !ParseEncoding(text, options.encoding)) {
                    error = "--encoding takes signed, unsigned or float, not '" + text + "'";
                    ok = false;
                }
            } else if (arg == "--endian") {
                ok = value(text);
                if (ok && text != "little" && text != "big") {
                    error = "--endian takes little or big, not '" + text + "'";
                    ok = false;
                }
                if (ok) options.bigEndian = text == "big";
            } else if (arg == "--tone") {
                ok = positive(options.toneHz);
            } else if (arg == "--seconds") {
                ok = positive(options.toneSeconds);
            } else if (arg == "--rate") {
                ok = whole(options.format.rate);
            } else if (arg == "--channels") {
                ok = whole(options.format.channels);
            } else if (arg == "--bits") {
                ok = whole(options.format.bits);
            } else {
                error = "unknown option " + arg;
                ok = false;
            }
        }
        if (!ok) return std::nullopt;
        if (flag && attached) {
            error = arg + " takes no value";
            return std::nullopt;
        }
    }
    // Help and version skip the checks on combinations, so "--help --tone 440 --raw" still shows
    // the help. A malformed or unknown option has already failed in the loop.
    if (options.showHelp || options.showVersion) return options;

    const auto isGiven = [&](const char* name) { return given.count(name) != 0; };
    const bool tone = isGiven("--tone"), seconds = isGiven("--seconds");
    const bool rate = isGiven("--rate"), channels = isGiven("--channels"), bits = isGiven("--bits");
    // formatGiven means at least one of the three, wholeFormat all of them; a tone may give just
    // some and keep the defaults for the others.
    const bool formatGiven = rate || channels || bits, wholeFormat = rate && channels && bits;
    const bool layoutGiven = isGiven("--encoding") || isGiven("--endian");
    const auto stdinDashes = std::count(options.files.begin(), options.files.end(), kStandardInputArgument);
    // The stream can be read to its end only once, so a second "-" would have nothing to play.
    if (stdinDashes > 1) {
        error = "'-' (standard input) can be given only once";
    } else if (options.listDevices) {
        if (options.probe || tone || raw || formatGiven || seconds || layoutGiven || isGiven("--device") ||
            !options.files.empty())
            error = "--list-devices only lists: it takes no files, --device, --probe, --tone or --raw";
    } else if (layoutGiven && !raw) {
        error = "--encoding and --endian go with --raw";
    } else if (options.probe) {
        if (tone || raw || seconds || !options.files.empty()) {
            error = "--probe plays nothing: it takes no files, --tone or --raw";
        } else if (formatGiven && !wholeFormat) {
            error = "--probe asks about a format given whole: --rate, --channels and --bits";
        }
        // With no format given, main only asks for a device; with one, CheckFormat below checks it
        // before the device is asked about it.
        options.probeFormat = formatGiven;
    } else if (tone && raw) {
        error = "--tone and --raw cannot be used together";
    } else if (raw) {
        options.input = InputKind::Raw;
        if (!wholeFormat) {
            error = "--raw needs --rate, --channels and --bits";
        } else if (options.files.empty()) {
            error = "--raw needs a file to read, or '-' for standard input";
        } else if (seconds) {
            error = "--seconds goes with --tone";
        }
    } else if (tone) {
        options.input = InputKind::Tone;
        if (!options.files.empty()) error = "--tone plays no files";
    } else if (formatGiven || seconds) {
        error = "--rate, --channels, --bits and --seconds go with --tone or --raw";
    } else if (options.files.empty()) {
        error = "nothing to play";
    }
    // Sound files bring their own format, so the stored one is checked only for a tone, raw PCM or
    // a probe that names one. "--bits 12" passes as a whole number and is stopped here. The return
    // value can be ignored because a failure shows in error.
    if (error.empty() && (options.input != InputKind::Files || options.probeFormat)) CheckFormat(options.format, error);
    if (error.empty() && raw) {
        // Unless told, raw samples are stored as the library takes them.
        if (!isGiven("--encoding"))
            options.encoding = options.format.bits == 8 ? SampleEncoding::Unsigned : SampleEncoding::Signed;
        // Comes after the default is filled in, which is never Float, so only an explicit
        // "--encoding float" can fail here.
        if (options.encoding == SampleEncoding::Float && options.format.bits != 32)
            error = "--encoding float takes --bits 32";
    }
    // A sampled sine has to stay below half the rate: at 48000 a tone of 23999.5 passes and 24000
    // is refused. Dividing by 2.0 keeps the half of an odd rate, so 44101 is compared with
    // 22050.5, while the message shows 22050.
    if (error.empty() && tone && options.toneHz >= options.format.rate / 2.0)
        error = "--tone must be below half the rate (" + std::to_string(options.format.rate / 2) + " Hz)";
    if (!error.empty()) return std::nullopt;
    return options;
}
