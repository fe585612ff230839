/*
 * Turns the command line into a checked Options value and writes the help text, both from one
 * table of options. ParseOptions builds getopt_long's lists from that table, has ApplyOption store
 * each value as it is met, and notes in a set which value options were given. Only after the scan
 * does it judge combinations and then ranges, so the order of the options does not matter. The
 * first problem found fills error, and a half-filled Options is never handed out.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <set>

namespace {

// The whole text must be a number: "48k" stops strtod at the k and is refused, while "4.8e4"
// passes. Empty text is turned away first, because strtod would stop at its terminator and it
// would pass as 0. strtod also reads "inf" and "nan", which isfinite refuses.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an older error would
    // otherwise count against this number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// A double holds each 32-bit whole number exactly, so going through one loses nothing. "4.8e4"
// gives 48000; "2.5", "-1" and "4294967296" are refused, with value left as it was.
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

// The result is read off error, so error must be empty on entry. Only the first setting out of
// range is reported.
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

#ifdef _WIN32
constexpr bool kWindowsBuild = true;
constexpr char kSynopsis[] =
    "usage: zem-play [-q] [--library PATH] FILE...   (WAV files)\n"
    "       zem-play [-q] [--library PATH] --tone HZ [--seconds S] [-r R] [-c C] [--bits B]\n"
    "       zem-play [-q] [--library PATH] --raw -r R -c C (--bits B [--encoding E] [--endian E] | -f FORMAT)\n"
    "                FILE...   ('-' reads standard input)\n"
    "       zem-play [-q] --probe [-r R -c C --bits B]\n"
    "       zem-play [--library PATH] --version\n"
    "Plays WAV files, a sine tone or raw PCM through the zem_tamrel library\n"
    "(the one beside this program) on the system's preferred output device.\n";
#else
constexpr bool kWindowsBuild = false;
constexpr char kSynopsis[] =
    "usage: zem-play [-q] [-D NAME] [--library PATH] FILE...   ('-' reads a sound file from standard input)\n"
    "       zem-play [-q] [-D NAME] [--library PATH] --tone HZ [--seconds S] [-r R] [-c C] [--bits B]\n"
    "       zem-play [-q] [-D NAME] [--library PATH] --raw -r R -c C (--bits B [--encoding E] [--endian E] | -f "
    "FORMAT)\n"
    "                FILE...   ('-' reads standard input)\n"
    "       zem-play [-q] [-D NAME] --probe [-r R -c C --bits B]\n"
    "       zem-play -L\n"
    "       zem-play [--library PATH] --version\n"
    "Plays sound files, a sine tone or raw PCM through the zem_tamrel library\n"
    "(by default the one beside this program, else the installed one).\n";
#endif

// Codes of the options that have no short name: above any character.
enum LongOnly : int { kLibrary = 256, kTone, kSeconds, kRaw, kBits, kEncoding, kEndian, kProbe, kVersion };

// One row drives the scan, the messages and the help. code is also what getopt_long returns for
// the option, in its short or its long form, and valueName decides whether a value is required.
// linuxOnly affects the help alone: the option is still parsed.
struct OptionEntry {
    int code;  // the short name's character, or a LongOnly code
    const char* longName;
    const char* valueName;  // null for a flag
    bool linuxOnly;         // left out of the Windows build's --help
    const char* help;
};

// Every option, in --help's order; the manual and the man page list the same.
constexpr OptionEntry kOptionTable[] = {
    {'q', "quiet", nullptr, false, "show nothing but errors and warnings"},
    {'D', "device", "NAME", true, "play on this ALSA PCM instead of the default"},
    {'L', "list-devices", nullptr, true, "list the ALSA PCMs to play on"},
    {kLibrary, "library", "PATH", false, "the zem_tamrel library to load"},
    {kTone, "tone", "HZ", false, "play a sine tone of HZ hertz"},
    {kSeconds, "seconds", "S", false, "tone length, default 2"},
    {kRaw, "raw", nullptr, false, "play the files as raw PCM, in the format --rate, --channels and --bits give"},
    {'r', "rate", "R", false, "frames per second; tone default 48000"},
    {'c', "channels", "C", false, "tone default 2"},
    {kBits, "bits", "B", false, "8 (unsigned), 16, 24 or 32 (signed little-endian); tone default 16"},
    {'f', "format", "FORMAT", false,
     "raw samples as aplay names them, in place of --bits, --encoding and --endian:\n"
     "                       [SU]8, [SU]16_LE, [SU]24_3LE, [SU]32_LE, FLOAT_LE; BE for LE: big-endian"},
    {kEncoding, "encoding", "E", false, "raw samples: signed, unsigned or float (32-bit, played as 16-bit)"},
    {kEndian, "endian", "E", false, "raw samples: little (the default) or big"},
    {kProbe, "probe", nullptr, false, "exit 0 when there is an output device (taking the format given), 1 when not"},
    {kVersion, "version", nullptr, false, "print zem-play's version, the library file it loaded and its version text"},
    {'h', "help", nullptr, false, "show this help"},
};

const OptionEntry* FindCode(int code) {
    for (const OptionEntry& entry : kOptionTable)
        if (entry.code == code) return &entry;
    return nullptr;
}

// Used to word messages; getopt_long does its own matching of names during the scan.
const OptionEntry* FindLong(const std::string& name) {
    for (const OptionEntry& entry : kOptionTable)
        if (name == entry.longName) return &entry;
    return nullptr;
}

// "  -r, --rate R         frames per second; ..."
std::string HelpLine(const OptionEntry& entry) {
    std::string head = "  ";
    if (entry.code < kLibrary) head += std::string("-") + static_cast<char>(entry.code) + ", ";
    head += std::string("--") + entry.longName;
    if (entry.valueName != nullptr) head += std::string(" ") + entry.valueName;
    // "  -r, --rate R" is 14 characters long, so 9 spaces follow. A head that reaches the column
    // gets two spaces instead, which keeps it apart from its text.
    constexpr std::size_t kHelpColumn = 23;
    head += head.size() < kHelpColumn ? std::string(kHelpColumn - head.size(), ' ') : std::string("  ");
    return head + entry.help + "\n";
}

// aplay's names of the sample formats zem-play reads raw: [SU]8,
// [SU]16_[LB]E, [SU]24_3[LB]E (three bytes), [SU]32_[LB]E, FLOAT_[LB]E.
bool ParseAplayFormat(std::string text, Options& options) {
    // Case does not matter, so "s16_le" works. text is a copy, which leaves the caller's value as
    // typed for its message. The cast is needed because toupper is undefined for negative char
    // values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool bigEndian = false;
    // The byte order ends the name: "_LE", "_BE", or "LE", "BE" after 24_3.
    if (text.size() > 2 &&
        (text.compare(text.size() - 2, 2, "LE") == 0 || text.compare(text.size() - 2, 2, "BE") == 0)) {
        // "S16_LE" loses "LE" and then the underscore, leaving "S16"; "S24_3LE" becomes "S24_3",
        // with no underscore at its end to drop.
        bigEndian = text[text.size() - 2] == 'B';
        text.erase(text.size() - 2);
        if (!text.empty() && text.back() == '_') text.pop_back();
    } else if (text != "S8" && text != "U8") {
        // Only one-byte samples may go without a byte order: "S16" alone does not say which end
        // comes first.
        return false;
    }
    SampleEncoding encoding;
    std::uint32_t bits;
    if (text == "FLOAT") {
        encoding = SampleEncoding::Float;
        bits = 32;
    } else {
        // "_LE" has nothing left by now, so emptiness is tested before the first character is
        // looked at.
        if (text.empty() || (text[0] != 'S' && text[0] != 'U')) return false;
        encoding = text[0] == 'S' ? SampleEncoding::Signed : SampleEncoding::Unsigned;
        const std::string width = text.substr(1);
        if (width == "8") {
            bits = 8;
        } else if (width == "16") {
            bits = 16;
        } else if (width == "24_3") {
            // Three-byte samples only. "S24_LE", which in ALSA is 24 bits held in four bytes,
            // leaves the width "24" and is refused below.
            bits = 24;
        } else if (width == "32") {
            bits = 32;
        } else {
            return false;
        }
    }
    // Stored only once the whole name is understood, so a refused name changes nothing in options.
    options.format.bits = bits;
    options.encoding = encoding;
    options.bigEndian = bigEndian;
    return true;
}

// Applies one option met on the command line; false with error set when
// its value is not usable. name is its long name, with the dashes.
bool ApplyOption(const OptionEntry& entry, const std::string& name, const std::string& value, Options& options,
                 bool& raw, std::string& error) {
    auto whole = [&](std::uint32_t& out) {
        if (ParseWhole(value, out)) return true;
        error = name + " takes a whole number, not '" + value + "'";
        return false;
    };
    // Zero and negative numbers are refused. out may already hold the refused number, which does
    // no harm because ParseOptions then drops the whole Options.
    auto positive = [&](double& out) {
        if (ParseNumber(value, out) && out > 0) return true;
        error = name + " takes a number above 0, not '" + value + "'";
        return false;
    };
    switch (entry.code) {
        case 'q': options.quiet = true; return true;
        case 'h': options.showHelp = true; return true;
        case kVersion: options.showVersion = true; return true;
        case kProbe: options.probe = true; return true;
        case 'L': options.listDevices = true; return true;
        // Kept outside Options and outside the set of given options, which records only options
        // that take a value; ParseOptions turns it into options.input after the scan.
        case kRaw: raw = true; return true;
        case kLibrary: options.libraryPath = value; return true;
        case 'D':
            // An empty name is an error because main takes an empty device to mean that none was
            // chosen, so the request would be lost without a word.
            options.device = value;
            if (!value.empty()) return true;
            error = "--device needs the name of an ALSA PCM";
            return false;
        case kEncoding:
            if (ParseEncoding(value, options.encoding)) return true;
            error = "--encoding takes signed, unsigned or float, not '" + value + "'";
            return false;
        case kEndian:
            options.bigEndian = value == "big";
            if (value == "little" || value == "big") return true;
            error = "--endian takes little or big, not '" + value + "'";
            return false;
        case 'f':
            if (ParseAplayFormat(value, options)) return true;
            error = "--format takes a sample format as aplay names it (S16_LE, U8, S24_3LE, FLOAT_LE, ...), not '" +
                    value + "'";
            return false;
        case kTone: return positive(options.toneHz);
        case kSeconds: return positive(options.toneSeconds);
        case 'r': return whole(options.format.rate);
        case 'c': return whole(options.format.channels);
        case kBits: return whole(options.format.bits);
    }
    // Reached only by an option that is in kOptionTable but has no case above, so a new row needs
    // a case here as well.
    error = "unknown option " + name;
    return false;
}

}  // namespace

// Depends on input and files as ParseOptions leaves them. main asks this to refuse a terminal
// before anything tries to read audio from it.
bool Options::ReadsStandardInput() const {
    return input != InputKind::Tone && std::find(files.begin(), files.end(), kStandardInputArgument) != files.end();
}

std::string UsageText() {
    std::string text = kSynopsis;
    for (const OptionEntry& entry : kOptionTable) {
        if (!kWindowsBuild || !entry.linuxOnly) text += HelpLine(entry);
    }
    return text;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool raw = false;
    std::set<std::string> given;  // the long names of the value options met so far

    // getopt_long wants writable C strings, the program's name first.
    std::vector<std::string> storage = args;
    storage.insert(storage.begin(), "zem-play");
    // The pointers lead into storage's own strings, so storage must not grow or shrink from here
    // on and must outlive the scan. For an empty argument, &arg[0] is its terminator, which still
    // makes a valid empty C string.
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::string shortOptions = ":";  // ':' for a missing value, reported here
    std::vector<option> longOptions;
    for (const OptionEntry& entry : kOptionTable) {
        // A ':' after a letter tells getopt_long that the option takes a value; the table yields
        // ":qD:Lr:c:f:h".
        if (entry.code < kLibrary) {
            shortOptions += static_cast<char>(entry.code);
            if (entry.valueName != nullptr) shortOptions += ':';
        }
        // With a null flag pointer getopt_long returns the code itself, so -r and --rate both come
        // back as 'r' and need no separate handling.
        longOptions.push_back(
            option{entry.longName, entry.valueName != nullptr ? required_argument : no_argument, nullptr, entry.code});
    }
    // getopt_long finds the end of the list by this all-zero entry.
    longOptions.push_back(option{nullptr, 0, nullptr, 0});

    // Silences getopt_long's own messages, since the errors are worded below.
    opterr = 0;
    optind = 0;  // a fresh scan
    const int argc = static_cast<int>(args.size() + 1);
    for (;;) {
        int longIndex = -1;
        const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), &longIndex);
        if (code == -1) break;
        // After a long option optind has moved past it, so the argument just before optind is the
        // one to name.
        const std::string offending = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
        if (code == '?' || code == ':') {
            const OptionEntry* entry = nullptr;
            if (offending.compare(0, 2, "--") == 0) {
                // Cuts off the dashes and any value: in "--rate=8" the '=' is at 6, so 4
                // characters, "rate", are taken. Without a '=' the length is huge and substr stops
                // at the end of the text.
                entry = FindLong(offending.substr(2, offending.find('=') - 2));
            } else if (optopt != 0) {
                entry = FindCode(optopt);
            }
            // A name the table lacks is unknown. For a known one, ':' means that its value is
            // missing, which leaves '?' for a flag that was handed one, as in "--quiet=1".
            if (entry == nullptr) {
                error = "unknown option " + (offending.compare(0, 2, "--") == 0
                                                 ? offending.substr(0, offending.find('='))
                                                 : std::string("-") + static_cast<char>(optopt));
            } else if (code == ':') {
                error = std::string("--") + entry->longName + " needs a value";
            } else {
                error = std::string("--") + entry->longName + " takes no value";
            }
            return std::nullopt;
        }
        // Not null: apart from the cases handled above, getopt_long returns only codes that were
        // put into its lists from the table.
        const OptionEntry& entry = *FindCode(code);
        // The long name stands for both forms, so "-r 8000 --rate 8000" counts as given twice.
        // Flags are not recorded and may be repeated.
        const std::string name = std::string("--") + entry.longName;
        if (entry.valueName != nullptr && !given.insert(name).second) {
            error = name + " is given twice";
            return std::nullopt;
        }
        // optarg is null for a flag, and a std::string must not be built from a null pointer.
        const std::string value = entry.valueName != nullptr ? optarg : "";
        if (!ApplyOption(entry, name, value, options, raw, error)) return std::nullopt;
    }
    // getopt_long normally moves the other arguments behind the options, so file names may stand
    // anywhere on the line. A lone "-" counts as a file name, and so does whatever follows "--".
    for (int i = optind; i < argc; ++i) options.files.push_back(argv[i]);
    // --format gives the three at once.
    if (given.count("--format")) {
        for (const char* implied : {"--bits", "--encoding", "--endian"}) {
            // Entering the three names makes later tests see them as given, so "--raw -r 48000 -c
            // 2 -f S16_LE" has a whole format. An insert that fails means that the user gave that
            // option too.
            if (!given.insert(implied).second) {
                error = std::string("--format and ") + implied + " say the same: give one of them";
                return std::nullopt;
            }
        }
    }
    // Combinations are not judged for these two, so --help works beside options that do not fit
    // together. A bad value or an unknown option has already failed above.
    if (options.showHelp || options.showVersion) return options;

    const auto isGiven = [&](const char* name) { return given.count(name) != 0; };
    // What was given is asked of the set, because a value in options does not show whether it is a
    // default or was typed.
    const bool tone = isGiven("--tone"), seconds = isGiven("--seconds");
    const bool rate = isGiven("--rate"), channels = isGiven("--channels"), bits = isGiven("--bits");
    // With only --rate and --channels, formatGiven is true and wholeFormat false: enough for a
    // tone, but not for --raw or --probe.
    const bool formatGiven = rate || channels || bits, wholeFormat = rate && channels && bits;
    const bool layoutGiven = isGiven("--encoding") || isGiven("--endian");
    const auto stdinDashes = std::count(options.files.begin(), options.files.end(), kStandardInputArgument);
    // The first branch that applies wins, so the order decides which message is shown, and the
    // later branches may rely on the earlier ones not having applied.
    if (stdinDashes > 1) {
        error = "'-' (standard input) can be given only once";
    } else if (options.listDevices) {
        if (options.probe || tone || raw || formatGiven || seconds || layoutGiven || isGiven("--device") ||
            !options.files.empty())
            error = "--list-devices only lists: it takes no files, --device, --probe, --tone or --raw";
    } else if (isGiven("--format") && !raw) {
        // Asked before layoutGiven, since --format has by now entered --encoding and --endian in
        // the set and the message would otherwise name options the user never typed.
        error = "--format says how raw samples are stored: it goes with --raw";
    } else if (layoutGiven && !raw) {
        error = "--encoding and --endian go with --raw";
    } else if (options.probe) {
        if (tone || raw || seconds || !options.files.empty()) {
            error = "--probe plays nothing: it takes no files, --tone or --raw";
        } else if (formatGiven && !wholeFormat) {
            error = "--probe asks about a format given whole: --rate, --channels and --bits";
        }
        // Without a format the probe asks only whether there is an output; main questions the
        // device about options.format just when this is set.
        options.probeFormat = formatGiven;
    } else if (tone && raw) {
        error = "--tone and --raw cannot be used together";
    } else if (raw) {
        options.input = InputKind::Raw;
        if (!wholeFormat) {
            // --format counts as --bits here, having been entered in the set above.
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
    // For sound files options.format was not given and is left unchecked; a tone, raw samples and
    // a probe with a format rely on it. CheckFormat needs error empty, which the first condition
    // ensures.
    if (error.empty() && (options.input != InputKind::Files || options.probeFormat)) CheckFormat(options.format, error);
    // --format counts as giving --encoding, so its S8 stays signed although 8 bits alone would
    // mean unsigned.
    if (error.empty() && raw) {
        // Unless told, raw samples are stored as the library takes them.
        if (!isGiven("--encoding"))
            options.encoding = options.format.bits == 8 ? SampleEncoding::Unsigned : SampleEncoding::Signed;
        if (options.encoding == SampleEncoding::Float && options.format.bits != 32)
            error = "--encoding float takes --bits 32";
    }
    // At exactly half the rate each sample of the sine falls on a multiple of pi and the tone is
    // silent; above that it would sound at a lower pitch. Dividing by 2.0 keeps the half: at 11025
    // the limit is 5512.5, though the message shows 5512.
    if (error.empty() && tone && options.toneHz >= options.format.rate / 2.0)
        error = "--tone must be below half the rate (" + std::to_string(options.format.rate / 2) + " Hz)";
    if (!error.empty()) return std::nullopt;
    return options;
}
