// zem-play against ALSA's file plugin: what reaches the device, byte for
// byte, and what the user is told.
#include "player_run.h"
#include "zem_tamrel_exports.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace {

// Runs zem-play as a separate process under an ALSA configuration whose PCMs write what they are
// given into files, and judges each run by its exit status, its two output streams and those
// files. The name of a device file carries rate, channels, bits and sample format, so a directory
// listing shows which formats the device was opened in. The fixture sets up the directory and
// environment, and a test may swap the configuration before it starts the player. Loops that list
// the directory or reuse a device file's name usually delete that file after each round, so that
// one round cannot pass on another's output.
constexpr double kSeconds = 0.25;

// GoogleTest builds a new fixture for each test, so directories, logs and environment changes do
// not carry over from one test to the next. dir has to stay declared before output and openLog,
// because members are initialised in the order of declaration and both paths are built from it.
class FileDeviceTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string output = dir / "device";
    std::string openLog = dir / "open.log";
    Environment environment;

    // Kept because UseConfig overwrites ALSA_CONFIG_PATH in environment: a test that has switched
    // the configuration goes back to the file device through this copy, or includes it in a
    // configuration of its own.
    std::string fileDeviceConf;  // the build's, with zem_other_file beside the default

    // Runs before each test body. The ASSERT is fatal, so GoogleTest skips the body when the
    // output directory cannot be made. The path is quoted for the shell with single quotes.
    void SetUp() override {
        ASSERT_EQ(system(("mkdir '" + output + "'").c_str()), 0);
        environment = FileDeviceEnvironment(output, openLog);
        fileDeviceConf = environment["ALSA_CONFIG_PATH"];
    }

    std::vector<std::uint8_t> Device(const std::string& name) { return ReadBytes(output + "/" + name); }
    // Relies on the open log that FileDeviceEnvironment was given, not on the device files, since
    // a file can hold all its bytes while its PCM was never closed.
    void ExpectDevicesClosed() { EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "a PCM was left open"; }
    // ALSA's configuration becomes this text.
    void UseConfig(const std::string& name, const std::string& text) {
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before a player started afterwards reads it.
        std::ofstream(dir / name) << text;
        environment["ALSA_CONFIG_PATH"] = dir / name;
    }
    // ALSA's default PCM becomes a card that does not exist.
    void UseNoDevice() { UseConfig("no-device.conf", "pcm.!default { type hw; card 41 }\n"); }
    // ALSA's default PCM takes mu-law only, none of the library's formats.
    void UseRefusingDevice() {
        // The PCM itself opens, since its slave is the null device, and it is the sample format
        // that gets refused. That separates this device from UseNoDevice: a bare --probe succeeds
        // here, and a probe or a tone with a format fails.
        UseConfig("refusing.conf", "pcm.!default { type mulaw; slave { pcm { type null } format S16_LE } }\n");
    }
};

// Counts line ends, so a last line without a newline is not counted. A result of 1 for a message
// therefore also means that its line was ended.
std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The bytes of a WAV file's data chunk.
std::vector<std::uint8_t> WavData(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    // Chunks start at offset 12, after "RIFF", the length and "WAVE". Each has an 8-byte header,
    // four of name and four of length, and the condition makes sure that a whole header is left
    // before it is read.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        // The length is little-endian. The first three bytes are promoted to int and fit after
        // their shifts; the top one is made unsigned first, because a byte of 0x80 or more shifted
        // by 24 does not fit in an int.
        const std::uint32_t size =
            bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data")
            return std::vector<std::uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + size);
        // RIFF pads a chunk of odd length with one byte that its length does not count. A chunk of
        // 3 bytes thus moves on by 8 + 3 + 1 = 12, and without the last term the next name would
        // be read one byte early.
        at += 8 + size + (size & 1);
    }
    // Does not end the test by itself; the empty result returned next then goes into the caller's
    // comparison.
    ADD_FAILURE() << path << " has no data chunk";
    return {};
}

// Takes samples that sit at the top of 32 bits, as libsndfile's int functions use them, down to
// their own width. The shift keeps the sign: for 16 bits, 0x12340000 becomes 0x1234 and -65536
// becomes -1. For 32 bits the shift is by 0 and nothing changes.
std::vector<std::int32_t> Narrowed(const std::vector<std::int32_t>& samples, int bits) {
    std::vector<std::int32_t> narrow;
    for (std::int32_t s : samples) narrow.push_back(s >> (32 - bits));
    return narrow;
}

// One file to write and what must come of it. rate, channels and bits have to agree with the
// numbers in deviceFile, because the samples are made from the former and the device's format is
// taken from the latter.
struct IntegerCase {
    const char* file;
    int format;
    int channels;
    int rate;
    int bits;
    const char* deviceFile;
    std::string note = "";  // what zem-play says it converted
};

// Joins the file device's fixture to a parameter, so SetUp runs anew for each IntegerCase and each
// case finds an empty output directory.
class IntegerFileTest : public FileDeviceTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerFileTest, ArrivesSampleExactInItsOwnFormat) {
    const IntegerCase& c = GetParam();
    const std::string path = dir / c.file;
    // The cast cuts the number of frames to a whole one before the channels multiply it, so the
    // file holds whole frames: 11025 Hz gives 2756.25, cut to 2756 frames, and 5512 samples for
    // two channels.
    const auto samples = TestSamples(static_cast<std::size_t>(c.rate * kSeconds) * c.channels, c.bits);
    WriteSoundFile(path, c.format, c.channels, c.rate, samples);

    const RunResult run = RunPlayer({path}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    // A conversion note is the path, a colon and the text, without the "zem-play: " that starts
    // errors and warnings. The whole of stderr is compared, so a file played at its own width must
    // leave it empty.
    EXPECT_EQ(run.errors, c.note.empty() ? "" : path + ": " + c.note + "\n");
    ASSERT_EQ(FileNames(output), std::vector<std::string>{c.deviceFile});
    const std::vector<std::uint8_t> played = Device(c.deviceFile);
    // The format is what follows the last dash, less the four characters of ".raw":
    // "out-48000-2-24-S24_3LE.raw" gives "S24_3LE.raw" here and "S24_3LE" in the call below.
    const std::string deviceFormat = std::string(c.deviceFile).substr(std::string(c.deviceFile).rfind('-') + 1);
    EXPECT_EQ(DecodeDeviceSamples(played, deviceFormat.substr(0, deviceFormat.size() - 4)), Narrowed(samples, c.bits));
    // WAV stores PCM as these device formats do, little-endian and with 8-bit samples unsigned, so
    // the bytes themselves can be compared. AIFF has another byte order and FLAC is compressed, so
    // those cases rest on the decoded samples above.
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        EXPECT_EQ(played, WavData(path)) << "not byte for byte";
    }
    ExpectDevicesClosed();
}

// Covers the widths 8, 16, 24 and 32, one to three channels, and three containers. The signed
// 8-bit AIFF is the one case with a note, since the device takes 8-bit samples as unsigned and its
// samples have to change sign convention.
INSTANTIATE_TEST_SUITE_P(
    Formats, IntegerFileTest,
    ::testing::Values(
        IntegerCase{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, "out-8000-1-8-U8.raw"},
        IntegerCase{"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, "out-44100-2-16-S16_LE.raw"},
        IntegerCase{"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 24, "out-48000-2-24-S24_3LE.raw"},
        IntegerCase{"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 22050, 32, "out-22050-1-32-S32_LE.raw"},
        IntegerCase{"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 96000, 24, "out-96000-2-24-S24_3LE.raw"},
        IntegerCase{"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 3, 32000, 16, "out-32000-3-16-S16_LE.raw"},
        IntegerCase{"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 11025, 8, "out-11025-2-8-U8.raw",
                    "signed 8-bit converted to unsigned 8-bit"}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter's name and wants each
        // name once. The dot becomes an underscore and the extension stays, which keeps "s24_wav"
        // apart from "s24_flac".
        std::string name = info.param.file;
        name[name.find('.')] = '_';
        return name;
    });

// The sine reaches 1.5 times full scale, so part of each half wave has to be held at the limit and
// not wrap round to the other sign. The run is quiet because only the samples are judged here.
TEST_F(FileDeviceTest, FloatFileArrivesAs16BitClipped) {
    constexpr int kRate = 48000;
    // 48000 * 0.25 is 12000 frames, and with two channels 24000 samples. The angle grows by 0.001
    // per sample up to 24 radians, so the wave passes both limits several times.
    const std::size_t count = static_cast<std::size_t>(kRate * kSeconds) * 2;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(1.5 * std::sin(i * 0.001));
    // The fields in order are frames, samplerate, channels, format, sections and seekable. For a
    // new file libsndfile needs the middle three set.
    SF_INFO info{0, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    const std::string path = dir / "float.wav";
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(count / 2));
    // Must come before the player starts: closing is what completes the header with the final
    // length and writes out what is still buffered.
    sf_close(file);

    const RunResult run = RunPlayer({"-q", path}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(FileNames(output), std::vector<std::string>{"out-48000-2-16-S16_LE.raw"});
    const auto played = DecodeDeviceSamples(Device("out-48000-2-16-S16_LE.raw"), "S16_LE");
    // Fatal, because the loop below indexes played up to count.
    ASSERT_EQ(played.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // The expected value is clipped first and scaled by 32767 after: 1.5 becomes 1.0 and
        // 32767, while 0.5 becomes 16383.5. The tolerance of one step leaves the player free to
        // round or to truncate.
        const double expected = std::fmax(-1.0, std::fmin(1.0, samples[i])) * 32767;
        ASSERT_NEAR(played[i], expected, 1.0) << "sample " << i;
    }
}

// 4000 frames at 8000 Hz last half a second, and ProgressLine cuts times to whole seconds, so
// elapsed and total both read 0:00 for the whole run and the expected text does not depend on
// timing.
TEST_F(FileDeviceTest, ProgressLineOnlyOnATerminalAndNotWithQ) {
    const std::string path = dir / "float.wav";
    SF_INFO info{0, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> silence(4000);
    sf_writef_float(file, silence.data(), 4000);
    sf_close(file);

    const RunResult shown = RunPlayer({path}, environment, "", Stderr::Terminal);
    EXPECT_EQ(shown.status, 0) << shown.errors;
    // One note about the conversion, then one line redrawn in place.
    EXPECT_EQ(shown.errors.find(path + ": 32 bit float converted to 16-bit\r\n"), 0u) << shown.errors;
    // A drawing begins with a carriage return and shows the file's name without its directory,
    // while the note above it gives the whole path.
    EXPECT_NE(shown.errors.find("\rfloat.wav  16-bit 8000 Hz mono  0:00 / 0:00 ["), std::string::npos) << shown.errors;
    // The final drawing comes from ProgressLine::Done, whose bar is full, 20 marks of 20, when the
    // time played reaches the total. The newline after it arrives as "\r\n" because a terminal
    // adds the carriage return.
    EXPECT_NE(shown.errors.find("[####################]\r\n"), std::string::npos) << shown.errors;
    // One newline ends the note and one the progress line. Redrawing uses a carriage return alone,
    // so the count stays at two however often the line was drawn.
    EXPECT_EQ(std::count(shown.errors.begin(), shown.errors.end(), '\n'), 2) << shown.errors;

    const RunResult quiet = RunPlayer({"-q", path}, environment, "", Stderr::Terminal);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
}

// A long name is shortened, never wrapped: each drawing of the progress
// line fits the terminal's width, the bar and the end of the name kept.
TEST_F(FileDeviceTest, ProgressLineFitsTheTerminalsWidth) {
    // Both stems have 58 characters, but this one takes 20 + 38 * 2 = 96 bytes. Code that measured
    // bytes would shorten it more than the plain one, or cut a character in half.
    std::string accented(20, 'n');
    for (int i = 0; i < 38; ++i) accented += "\xc3\xa9";  // e acute: two bytes, one character
    for (const std::string& stem : {std::string(58, 'n'), accented}) {
        const std::string name = stem + ".wav";  // 62 characters
        SCOPED_TRACE(name);
        // Format, times and bar take 23 + 13 + 23 = 59 characters, so with the 62 of the name the
        // line would need 121. The bar stays as long as 12 characters of name fit beside the rest,
        // that is, from 71 usable columns upwards.
        WriteSoundFile(dir / name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, TestSamples(2 * 4000, 16));
        const RunResult run = RunPlayer({dir / name}, environment, "", Stderr::Terminal);
        EXPECT_EQ(run.status, 0) << run.errors;
        // A 16-bit file needs no conversion note, so the one newline is the one that ends the
        // progress line.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        std::size_t drawings = 0;
        std::string drawing;
        // The stream is cut into drawings at each carriage return or newline. The one added at the
        // end makes sure that the last piece is examined too, whatever the output ended with.
        for (const char c : run.errors + "\r") {
            if (c != '\r' && c != '\n') {
                drawing += c;
                continue;
            }
            // The carriage return at the start of the first drawing and the "\r\n" at the end
            // leave empty pieces, which are no drawings.
            if (drawing.empty()) continue;
            ++drawings;
            const auto characters = std::count_if(
                drawing.begin(), drawing.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
            // Strictly less than the width, since the line has to leave the last column free.
            // Spaces that cover an earlier, longer drawing count as well.
            EXPECT_LT(characters, kTerminalColumns) << drawing;
            EXPECT_EQ(drawing.rfind("...", 0), 0u) << drawing;
            // The last ten bytes of the name are whole characters in both cases: "nnnnnn.wav" in
            // one, and three two-byte letters before ".wav" in the other. The time is matched only
            // as far as "0:0", so the last digit of the seconds is left open.
            EXPECT_NE(drawing.find(name.substr(name.size() - 10) + "  16-bit 8000 Hz stereo  0:0"), std::string::npos)
                << drawing;
            EXPECT_NE(drawing.find(" / 0:00 ["), std::string::npos) << drawing;
            drawing.clear();
        }
        // Without this, output that held no drawing at all would pass, as the checks in the loop
        // would not run.
        EXPECT_GE(drawings, 1u);
    }
}

// Comparing all of stderr shows two things at once: the note is there without a terminal, and no
// trace of the progress line is mixed into it.
TEST_F(FileDeviceTest, ConversionIsSaidOffATerminalTooButNotWithQ) {
    const std::string path = dir / "float.wav";
    WriteSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, TestSamples(2000, 32));

    const RunResult said = RunPlayer({path}, environment);
    EXPECT_EQ(said.status, 0) << said.errors;
    EXPECT_EQ(said.errors, path + ": 32 bit float converted to 16-bit\n");
    const RunResult quiet = RunPlayer({"-q", path}, environment);
    EXPECT_EQ(quiet.status, 0) << quiet.errors;
    EXPECT_EQ(quiet.errors, "");
}

TEST_F(FileDeviceTest, EachFormatOpensTheDeviceAnewAndEqualFormatsContinue) {
    const auto stereo = TestSamples(static_cast<std::size_t>(44100 * kSeconds) * 2, 16);
    // Two more samples are one more stereo frame, so the second file has 11026 frames against
    // 11025 in the first. The two lengths differ while the format stays equal.
    const auto moreStereo = TestSamples(static_cast<std::size_t>(44100 * kSeconds) * 2 + 2, 16);
    const auto mono = TestSamples(static_cast<std::size_t>(8000 * kSeconds), 8);
    WriteSoundFile(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, stereo);
    WriteSoundFile(dir / "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, moreStereo);
    WriteSoundFile(dir / "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, mono);

    const RunResult run = RunPlayer({dir / "a.wav", dir / "b.wav", dir / "c.wav"}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    // Two names for three files: a.wav and b.wav share one device file, and c.wav, with another
    // rate, width and channel count, gets its own.
    ASSERT_EQ(FileNames(output), (std::vector<std::string>{"out-44100-2-16-S16_LE.raw", "out-8000-1-8-U8.raw"}));
    std::vector<std::uint8_t> bothStereo = WavData(dir / "a.wav");
    const auto second = WavData(dir / "b.wav");
    // The second file's data must follow the first's with nothing between, 44100 + 44104 = 88204
    // bytes in all. Silence put in at the change of file, or a lost last block, would show as a
    // difference.
    bothStereo.insert(bothStereo.end(), second.begin(), second.end());
    EXPECT_EQ(Device("out-44100-2-16-S16_LE.raw"), bothStereo);
    EXPECT_EQ(Device("out-8000-1-8-U8.raw"), WavData(dir / "c.wav"));
    ExpectDevicesClosed();
}

// A trailing part of a frame is dropped with a notice, as aplay and sox do,
// and is no failure.
TEST_F(FileDeviceTest, RawStdinArrivesByteForByte) {
    // extraBytes is the length of the incomplete frame at the end of the input, and errors is all
    // of stderr. The texts for 1 and 4 differ because the message has a singular and a plural
    // form.
    struct Case {
        std::size_t extraBytes;
        bool quiet;
        const char* errors;
    };
    for (const Case c :
         {Case{0, false, ""}, Case{1, false, "standard input: 1 trailing byte is not a whole frame and was dropped\n"},
          Case{4, false, "standard input: 4 trailing bytes are not a whole frame and were dropped\n"},
          Case{4, true, ""}}) {
        SCOPED_TRACE(c.extraBytes);
        // Two channels of three bytes. Four extra bytes therefore hold a whole sample and part of
        // another, yet no whole frame, and all four are to be dropped.
        const std::size_t frameBytes = 2 * 3;
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(16000 * kSeconds) * frameBytes + c.extraBytes);
        // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern as it goes
        // on, so byte 256 is 1 where byte 0 is 0, and a block that was lost or played twice does
        // not match by accident.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        WriteBytes(dir / "input.raw", raw);
        const std::string device = "out-16000-2-24-S24_3LE.raw";

        std::vector<std::string> args = {"--raw", "--rate", "16000", "--channels", "2", "--bits=24", "-"};
        // Added after the "-" on purpose or not, the option must still work there: an argument
        // that names an input does not end the options.
        if (c.quiet) args.push_back("-q");
        const RunResult run = RunPlayer(args, environment, dir / "input.raw");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, c.errors);
        // From here on raw is what the device should hold, 4000 frames of 6 bytes, or 24000 bytes,
        // in each round.
        raw.resize(raw.size() - c.extraBytes);
        EXPECT_EQ(Device(device), raw);
        std::remove((output + "/" + device).c_str());
    }
}

// Full-scale samples stored as raw input would store them.
std::vector<std::uint8_t> StoreRaw(const std::vector<std::int32_t>& samples, int bits, bool isUnsigned,
                                   bool bigEndian) {
    std::vector<std::uint8_t> bytes;
    const int size = bits / 8;
    for (const std::int32_t sample : samples) {
        // Flipping the top bit turns two's complement into offset binary, which is the same as
        // adding half the range: 0 becomes 0x80000000, and the lowest sample becomes 0.
        const std::uint32_t value = static_cast<std::uint32_t>(sample) ^ (isUnsigned ? 0x80000000u : 0u);
        // Writes the top size bytes of the value in the order asked for. For 24 bits of 0x12345678
        // the big-endian shifts are 24, 16 and 8, giving 12 34 56; the little-endian ones are 8,
        // 16 and 24, giving 56 34 12. The lowest byte is left out either way.
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 32 - 8 * size + 8 * i)));
    }
    return bytes;
}

// The device's layout for each width: unsigned for 8 bits, signed little-endian above, with 24-bit
// samples packed into three bytes. Any width other than 8, 16 and 24 gets the 32-bit name, so
// callers must pass one of the four.
const char* DeviceFormat(int bits) {
    return bits == 8 ? "U8" : bits == 16 ? "S16_LE" : bits == 24 ? "S24_3LE" : "S32_LE";
}

// Raw integer input of any byte order and either sign arrives sample for
// sample in the library's layout, as integer sound files do; a change of
// sign is said, a change of byte order (as from an AIFF file) is not.
TEST_F(FileDeviceTest, RawIntegerInputIsConvertedSampleForSample) {
    struct Case {
        int bits;
        const char* encoding;  // null: not given
        bool bigEndian;
        const char* note;
    };
    // Notes appear where the sign convention differs from the device's: unsigned input above 8
    // bits, and signed input at 8. The big-endian rows without such a change expect silence, and
    // the 8-bit one shows that byte order means nothing for single bytes.
    const Case cases[] = {
        {16, nullptr, false, ""},
        {16, "signed", true, ""},
        {24, "signed-integer", true, ""},
        {32, nullptr, true, ""},
        {16, "unsigned", false, "unsigned 16-bit converted to signed 16-bit"},
        {24, "unsigned-integer", true, "unsigned 24-bit converted to signed 24-bit"},
        {8, nullptr, true, ""},
        {8, "signed", false, "signed 8-bit converted to unsigned 8-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << (c.encoding ? c.encoding : "(default)")
                                        << (c.bigEndian ? " big-endian" : ""));
        // Eight characters are compared so that "unsigned" and "unsigned-integer" both match. With
        // no encoding given, the expected default is unsigned for 8 bits and signed for the wider
        // samples.
        const bool isUnsigned = c.encoding != nullptr ? std::strncmp(c.encoding, "unsigned", 8) == 0 : c.bits == 8;
        const auto samples = TestSamples(2 * 2000, c.bits);
        const std::string path = dir / "input.raw";
        // Input and expectation come from the same samples: StoreRaw gives them the sign and byte
        // order of the case, and Narrowed below gives the plain values that the device has to hold
        // in its own layout.
        WriteBytes(path, StoreRaw(samples, c.bits, isUnsigned, c.bigEndian));
        std::vector<std::string> args = {
            "--raw", "--rate", "8000", "--channels", "2", "--bits", std::to_string(c.bits)};
        if (c.encoding != nullptr) args.insert(args.end(), {"--encoding", c.encoding});
        if (c.bigEndian) args.push_back("--endian=big");
        args.push_back(path);

        const RunResult run = RunPlayer(args, environment);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, *c.note == '\0' ? "" : path + ": " + c.note + "\n");
        const std::string device = "out-8000-2-" + std::to_string(c.bits) + "-" + DeviceFormat(c.bits) + ".raw";
        // Holds only because each round deletes its device file at the end; several cases share a
        // width and so a file name.
        ASSERT_EQ(FileNames(output), std::vector<std::string>{device});
        EXPECT_EQ(DecodeDeviceSamples(Device(device), DeviceFormat(c.bits)), Narrowed(samples, c.bits));
        std::remove((output + "/" + device).c_str());
    }
}

// Raw 32-bit float of either byte order is clipped and converted to 16-bit,
// as float sound files are, and says so.
TEST_F(FileDeviceTest, RawFloatInputArrivesAs16BitClipped) {
    constexpr std::size_t kCount = 4000;
    std::vector<float> samples(kCount);
    std::vector<std::int32_t> bits(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        samples[i] = static_cast<float>(1.5 * std::sin(i * 0.003));
        // Copies the bit pattern of the float and not its value, so that StoreRaw can put its four
        // bytes in either order. It is called as for signed samples, since flipping the top bit
        // would change the float's sign.
        std::memcpy(&bits[i], &samples[i], sizeof(float));
    }
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string path = dir / "float.raw";
        WriteBytes(path, StoreRaw(bits, 32, false, bigEndian));
        const RunResult run = RunPlayer({"--raw", "--rate", "16000", "--channels", "1", "--bits", "32", "--encoding",
                                         "float", "--endian", bigEndian ? "big" : "little", path},
                                        environment);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, path + ": 32 bit float converted to 16-bit\n");
        // The device file is not deleted between the two byte orders. The exact count below
        // therefore also needs the second run to start the file anew and not add to it.
        const auto played = DecodeDeviceSamples(Device("out-16000-1-16-S16_LE.raw"), "S16_LE");
        ASSERT_EQ(played.size(), kCount);
        for (std::size_t i = 0; i < kCount; ++i)
            ASSERT_NEAR(played[i], std::fmax(-1.0, std::fmin(1.0, samples[i])) * 32767, 1.0) << "sample " << i;
    }
}

// Named raw files and standard input play in turn, as one stream; a
// trailing part of a frame is said with its file's name.
TEST_F(FileDeviceTest, RawFilesAndStandardInputPlayInTurn) {
    // Each source is filled with a byte of its own, so the device file shows the order in which
    // they were played and where one gives way to the next.
    const std::vector<std::uint8_t> first(6000, 0x11), piped(4000, 0x22);
    std::vector<std::uint8_t> last(2000 + 1, 0x33);
    WriteBytes(dir / "first.raw", first);
    WriteBytes(dir / "piped.raw", piped);
    WriteBytes(dir / "last.raw", last);
    // Standard input stands between two named files, and all three are read with the one format
    // given. A frame is 2 bytes here, so the 2001 bytes of the last file leave one over.
    const RunResult run = RunPlayer(
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "16", dir / "first.raw", "-", dir / "last.raw"},
        environment, dir / "piped.raw", Stderr::File, Stdin::Pipe);
    EXPECT_EQ(run.status, 0) << run.errors;
    // The slash binds tighter than the plus, so this is the file's path followed by the text. The
    // note names the file with the odd byte, although the three play as one stream.
    EXPECT_EQ(run.errors, dir / "last.raw" + ": 1 trailing byte is not a whole frame and was dropped\n");
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), piped.begin(), piped.end());
    expected.insert(expected.end(), last.begin(), last.end() - 1);
    EXPECT_EQ(Device("out-8000-1-16-S16_LE.raw"), expected);
    ExpectDevicesClosed();
}

// A quarter of a second at 8000 Hz is 2000 samples. Decoded 8-bit samples are centred on zero and
// reach 128, so a quarter of full scale is 32 in both directions; the tolerance of 1 covers
// rounding.
TEST_F(FileDeviceTest, ToneHasTheAskedLengthAndLevel) {
    const RunResult run = RunPlayer(
        {"--tone", "1000", "--seconds", "0.25", "--rate", "8000", "--channels", "1", "--bits", "8"}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto played = DecodeDeviceSamples(Device("out-8000-1-8-U8.raw"), "U8");
    // Fatal, because the iterators found below are dereferenced, which needs at least one sample.
    ASSERT_EQ(played.size(), 2000u);
    const auto [low, high] = std::minmax_element(played.begin(), played.end());
    EXPECT_NEAR(*high, 32, 1);  // a quarter of full scale
    EXPECT_NEAR(*low, -32, 1);
}

TEST_F(FileDeviceTest, BadFilesAreReportedAndTheRestStillPlays) {
    const std::string good = dir / "good.wav";
    WriteSoundFile(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, TestSamples(2000, 16));
    const std::vector<std::uint8_t> goodBytes = ReadBytes(good);
    // 30 bytes end inside the format chunk, before any audio, so this file cannot be opened. The
    // next one keeps its header and loses the last 1000 of its 4000 data bytes, so it opens and
    // plays 1500 frames.
    WriteBytes(dir / "header-cut.wav", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.begin() + 30));
    WriteBytes(dir / "data-cut.wav", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.end() - 1000));
    std::ofstream(dir / "notes.txt") << "not a sound\n";

    // One input of each kind: missing, a directory, not a sound, a header cut off, and data cut
    // off. The good file goes last, so it plays only if the player carries on after each of them.
    const std::vector<std::string> bad = {dir / "missing.wav", dir.Path(), dir / "notes.txt", dir / "header-cut.wav",
                                          dir / "data-cut.wav"};
    std::vector<std::string> args = bad;
    args.push_back(good);
    const RunResult run = RunPlayer(args, environment);

    // The inputs that could not be opened make the status 1. The shortened one is not enough for
    // that, since such a file alone ends with 0.
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.errors);
    std::vector<std::string> errorLines;
    for (std::string line; std::getline(lines, line);) errorLines.push_back(line);
    // Exactly one line for each bad input, in the order given, and none for the good file. Fatal,
    // because the loop below indexes errorLines by the position in bad.
    ASSERT_EQ(errorLines.size(), bad.size()) << run.errors;
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(errorLines[i].rfind("zem-play: " + bad[i] + ": ", 0), 0u) << errorLines[i];
    // The cut file plays what it holds, then the good file follows in the same format.
    const auto cut = WavData(good);
    // cut holds the whole data of the good file. Less its last 1000 bytes it is what data-cut.wav
    // holds, so the device should receive 3000 bytes and then the full 4000.
    std::vector<std::uint8_t> expected(cut.begin(), cut.end() - 1000);
    expected.insert(expected.end(), cut.begin(), cut.end());
    EXPECT_EQ(Device("out-8000-1-16-S16_LE.raw"), expected);
    ExpectDevicesClosed();
}

// A canonical 16-bit stereo WAV holding data whose header gives the data
// chunk's length as declaredBytes (and the RIFF chunk's to match).
std::vector<std::uint8_t> WavWithDeclaredLength(const std::vector<std::uint8_t>& data, std::uint32_t declaredBytes) {
    auto little32 = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 24)};
    };
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F'};
    // The outer length counts what follows it: the 32 bytes of format, the 4 of the data length,
    // and the data, hence 36 more than declaredBytes. From 0xffffffdb that sum reaches 0xffffffff
    // and beyond it would wrap round to a small number, so it stays at the largest value.
    for (std::uint8_t b : little32(declaredBytes >= 0xffffffdbu ? 0xffffffffu : declaredBytes + 36)) wav.push_back(b);
    // The same for every call, so data has to be audio of this one format, which the test below
    // finds again in the device file's name.
    const std::uint8_t format[] = {'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ', 16, 0, 0,  0, 1,   0,   2,   0,
                                   0x44, 0xac, 0,   0,   0x10, 0xb1, 0x02, 0,   4,  0, 16, 0, 'd', 'a', 't', 'a'};
    wav.insert(wav.end(), std::begin(format), std::end(format));
    for (std::uint8_t b : little32(declaredBytes)) wav.push_back(b);
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

// As other players do: a WAV whose header promises more than it holds plays
// what it holds, says so in one line and exits 0; a streaming writer's
// placeholder length means "to the end", silently; however the bytes come.
TEST_F(FileDeviceTest, CutShortAndStreamedWavsPlayWhatTheyHoldAndExit0) {
    std::vector<std::uint8_t> data(44100);  // a quarter second, whole frames
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::string cutWarning =
        ": warning: the file is cut short: its header promises more audio than it holds (what it holds was played)\n";
    // declaredBytes goes into the header, while the data stays the same. warns tells whether that
    // length counts as a promise that was not kept.
    struct Case {
        const char* what;
        std::uint32_t declaredBytes;
        bool warns;
    };
    // The first length is twice the 44100 bytes that are there. The other two are lengths that
    // streaming writers leave in a header they cannot go back to, so falling short of them is
    // expected and gets no warning.
    const Case lengths[] = {{"cut short", 2 * 44100, true},
                            {"streamed, 0x7ffff000", 0x7ffff000u, false},
                            {"streamed, 0xffffffff", 0xffffffffu, false}};
    for (const Case& c : lengths) {
        const std::string path = dir / "x.wav";
        WriteBytes(path, WavWithDeclaredLength(data, c.declaredBytes));
        // The ways differ in how SoundFileSource learns of the shortfall. With a named or
        // redirected file libsndfile can seek and reports it at opening; through a pipe it shows
        // only when the frames read end below the header's count. The outcome must be the same.
        for (const char* arrival : {"named", "redirected", "piped", "named, -q"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + arrival);
            const std::string how = arrival;
            RunResult run;
            if (how == "named") {
                run = RunPlayer({path}, environment);
            } else if (how == "named, -q") {
                run = RunPlayer({"-q", path}, environment);
            } else {
                run = RunPlayer({"-"}, environment, path, Stderr::File, how == "piped" ? Stdin::Pipe : Stdin::File);
            }
            EXPECT_EQ(run.status, 0) << run.errors;
            const std::string name = how == "named" || how == "named, -q" ? path : "standard input";
            // The warning is expected under -q as well. Unlike a conversion note, it tells of
            // audio that is missing.
            EXPECT_EQ(run.errors, c.warns ? "zem-play: " + name + cutWarning : "");
            EXPECT_EQ(Device("out-44100-2-16-S16_LE.raw"), data);
            std::remove((output + "/out-44100-2-16-S16_LE.raw").c_str());
        }
    }
    ExpectDevicesClosed();
}

TEST_F(FileDeviceTest, UnusableCommandLinesAreRefusedBeforeAnythingPlays) {
    // x.wav is not created by this test. Status 2 for the lines that name it, and not the 1 of a
    // file that cannot be opened, shows that the arguments are judged before any input is touched.
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--frobnicate", "x.wav"},
        {"--tone", "440", "--bits", "12"},
        {"--tone", "30000"},
        {"--tone", "abc"},
        {"--tone", "440", "x.wav"},
        {"--raw", "--rate", "8000", "--channels", "1", "-"},
        {"--rate", "8000", "x.wav"},
        {"-", "-"},
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "8", "-", "-"},
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "8"},
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "16", "--encoding", "float", "-"},
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "32", "--encoding", "double", "-"},
        {"--raw", "--rate", "8000", "--channels", "1", "--bits", "16", "--endian", "middle", "-"},
        {"--encoding", "float", "x.wav"},
        {"--tone", "440", "--endian", "big"},
        {"--probe", "x.wav"},
        {"--probe", "--tone", "440"},
        {"--probe", "--rate", "8000"},
        {"--probe", "--raw", "--rate", "8000", "--channels", "1", "--bits", "8"},
        {"-L", "x.wav"},
        {"-L", "--probe"},
        {"--list-devices", "-D", "default"},
        {"-D"},
        {"--device", "", "x.wav"},
        {"--library"},
        {"--quiet=1", "x.wav"},
        {"-qx", "x.wav"},
        {"-f", "S16_LE", "--tone", "440"},
        {"--raw", "-r", "8000", "-c", "1", "-f", "S20_LE", "-"},
        {"--raw", "-r", "8000", "-c", "1", "-f", "S16_LE", "--bits", "16", "-"},
        {"--raw", "-r", "8000", "-c", "1", "-f", "S16_LE", "--endian", "big", "-"},
    };
    for (const auto& args : commandLines) {
        const RunResult run = RunPlayer(args, environment);
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        // Status 2 is kept for a command line that cannot be used; failures while opening or
        // playing give 1.
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.errors.rfind("zem-play: ", 0), 0u) << shown << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << shown << run.errors;
    }
    // Checked once after the loop, since not one of these runs may have opened the file device.
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

// aplay's spellings of raw input play the same bytes as the player's own.
TEST_F(FileDeviceTest, AplaySpellingsOfRawInputPlayAsThePlayersOwn) {
    const std::string input = dir / "input.raw";
    // 4800 is a multiple of each frame size used below (1, 2, 4 and 6 bytes), so no case ends in
    // part of a frame.
    std::vector<std::uint8_t> bytes(4800);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    WriteBytes(input, bytes);
    struct Case {
        std::vector<std::string> aplay;
        std::vector<std::string> own;
    };
    // The pairs cover the forms an option can take: value apart, value joined to the letter, and
    // long with an equals sign. The lower-case "s8" shows that the format's name may be written in
    // either case.
    const Case cases[] = {
        {{"-f", "S16_LE", "-r", "8000", "-c", "2"}, {"--bits", "16", "--rate", "8000", "--channels", "2"}},
        {{"-fS16_BE", "-r8000", "-c1"}, {"--bits", "16", "--endian", "big", "--rate", "8000", "--channels", "1"}},
        {{"--format=U8", "--rate=8000", "--channels=1"}, {"--bits", "8", "--rate", "8000", "--channels", "1"}},
        {{"-f", "s8", "-r", "8000", "-c", "1"},
         {"--bits", "8", "--encoding", "signed", "--rate", "8000", "--channels", "1"}},
        {{"-f", "S24_3BE", "-r", "8000", "-c", "2"},
         {"--bits", "24", "--endian", "big", "--rate", "8000", "--channels", "2"}},
        {{"-f", "U32_LE", "-r", "8000", "-c", "1"},
         {"--bits", "32", "--encoding", "unsigned", "--rate", "8000", "--channels", "1"}},
        {{"-f", "FLOAT_LE", "-r", "8000", "-c", "1"},
         {"--bits", "32", "--encoding", "float", "--rate", "8000", "--channels", "1"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.aplay) shown += arg + " ";
        SCOPED_TRACE(shown);
        std::vector<std::vector<std::uint8_t>> played;
        // Plays the same input twice, once per spelling. The device file is deleted in between, so
        // each run leaves exactly one name to read.
        for (const auto* spelling : {&c.aplay, &c.own}) {
            std::vector<std::string> args = {"-q", "--raw"};
            args.insert(args.end(), spelling->begin(), spelling->end());
            args.push_back(input);
            const RunResult run = RunPlayer(args, environment);
            EXPECT_EQ(run.status, 0) << run.errors;
            const std::vector<std::string> names = FileNames(output);
            ASSERT_EQ(names.size(), 1u);
            played.push_back(Device(names[0]));
            std::remove((output + "/" + names[0]).c_str());
        }
        // Two runs that played nothing would be equal too, so the comparison below means something
        // only if there was output.
        EXPECT_FALSE(played[0].empty());
        EXPECT_EQ(played[0], played[1]);
    }
}

// "--" ends the options: what follows is a file, whatever it looks like.
TEST_F(FileDeviceTest, DoubleDashEndsTheOptions) {
    const RunResult run = RunPlayer({"-q", "--", "--tone"}, environment);
    // Status 1 and the system's message for a missing file show that "--tone" was taken as a name.
    // Read as an option without its value, it would have been a usage error with status 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "zem-play: --tone: No such file or directory\n");
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, AValueOptionGivenTwiceIsRefusedAndAFlagTwiceIsNot) {
    // option is the long name that the message must use, however the option was spelled: "-Da"
    // given twice is reported as --device.
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    // Equal values are refused like different ones ("--bits=8" twice), and mixed spellings count
    // as the same option. The libraries named do not exist, so the refusal must also come before
    // one is loaded.
    for (const Case& c :
         {Case{{"--tone", "440", "--tone", "880"}, "--tone"},
          Case{{"--tone=440", "--seconds", "1", "--seconds=2"}, "--seconds"},
          Case{{"--raw", "--rate", "8000", "--rate", "8000", "--channels", "1", "--bits", "8", "-"}, "--rate"},
          Case{{"--tone", "440", "--channels", "1", "--channels", "1"}, "--channels"},
          Case{{"--tone", "440", "--bits=8", "--bits=8"}, "--bits"},
          Case{{"--library", "a.so", "--library=b.so", "x.wav"}, "--library"},
          Case{{"-D", "a", "--device=b", "x.wav"}, "--device"}, Case{{"-Da", "-Da", "x.wav"}, "--device"},
          Case{
              {"--raw", "--rate", "8000", "--channels", "1", "--bits", "16", "--endian", "big", "--endian", "big", "-"},
              "--endian"}}) {
        const RunResult run = RunPlayer(c.args, environment);
        EXPECT_EQ(run.status, 2) << c.option;
        EXPECT_EQ(run.errors.rfind("zem-play: " + std::string(c.option) + " is given twice", 0), 0u) << run.errors;
        EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});

    // -q and --quiet carry no value that could conflict, so repeating them is accepted. The device
    // file's name also shows the defaults for a tone: two channels and 16 bits.
    const RunResult flags =
        RunPlayer({"-q", "--quiet", "-q", "--tone", "1000", "--seconds", "0.05", "--rate", "8000"}, environment);
    EXPECT_EQ(flags.status, 0) << flags.errors;
    EXPECT_EQ(FileNames(output), std::vector<std::string>{"out-8000-2-16-S16_LE.raw"});
}

// '-' reads a sound file from standard input: as it comes through a pipe, or
// like any file when a file is redirected there.
TEST_F(FileDeviceTest, SoundFileOnStandardInput) {
    constexpr int kRate = 22050;
    // The samples are 24 bits wide for all the files. In a 16-bit file libsndfile keeps the top
    // 16, which is why the expectation below narrows the same samples to the width of the device.
    const auto samples = TestSamples(static_cast<std::size_t>(kRate * kSeconds) * 2, 24);
    // The message is checked at its start and its end, because what lies between may be
    // libsndfile's own text, which can differ from one version to another. A format of 0 marks a
    // file of plain text.
    struct Case {
        const char* file;
        int format;
        Stdin stdinAs;
        const char* deviceFile;  // null when nothing plays
        const char* errorStart;  // after "zem-play: standard input: "
        const char* errorEnd;
    };
    // The two failing sound formats fail at different points. FLAC is refused when it is opened
    // from a pipe; CAF opens and announces frames, but the first Read yields none. The same FLAC
    // file plays when it is redirected, because it can then be seeked.
    const Case cases[] = {
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Stdin::Pipe, "out-22050-2-16-S16_LE.raw", "", ""},
        {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, Stdin::Pipe, "out-22050-2-24-S24_3LE.raw", "", ""},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Stdin::File, "out-22050-2-24-S24_3LE.raw", "", ""},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Stdin::Pipe, nullptr,
         "not a sound file that can be read from a pipe (", "FLAC among them, are read only from a named file\n"},
        {"s16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Stdin::Pipe, nullptr,
         "no audio could be read: libsndfile reads this format only from a file, so give its name", "\n"},
        {"notes.txt", 0, Stdin::Pipe, nullptr, "not a sound file that can be read from a pipe (Format not recognised.",
         "FLAC among them, are read only from a named file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.stdinAs == Stdin::Pipe ? " through a pipe" : " redirected"));
        const std::string path = dir / c.file;
        if (c.format == 0) {
            std::ofstream(path) << "not a sound\n";
        } else {
            WriteSoundFile(path, c.format, 2, kRate, samples);
        }
        const RunResult run = RunPlayer({"-"}, environment, path, Stderr::File, c.stdinAs);
        if (c.deviceFile != nullptr) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.errors, "");
            const std::string name = c.deviceFile;
            // Takes the part between the last dash and ".raw". The 5 is the dash and the four
            // characters of the ending, so "out-22050-2-24-S24_3LE.raw" gives "S24_3LE".
            const std::string format = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
            const int bits = format == "S16_LE" ? 16 : 24;
            EXPECT_EQ(DecodeDeviceSamples(Device(name), format), Narrowed(samples, bits));
        } else {
            EXPECT_EQ(run.status, 1);
            const std::string end = c.errorEnd;
            EXPECT_EQ(run.errors.rfind(std::string("zem-play: standard input: ") + c.errorStart, 0), 0u) << run.errors;
            // The smaller of the two lengths keeps the subtraction from going below zero, where an
            // unsigned size would wrap, when the output is shorter than the expected ending.
            EXPECT_EQ(run.errors.substr(run.errors.size() - std::min(end.size(), run.errors.size())), end)
                << run.errors;
            EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
        }
        // Deletes whatever the round left, since two of the cases write to the same device file.
        for (const std::string& name : FileNames(output)) std::remove((output + "/" + name).c_str());
    }
}

// A terminal on standard input is refused in one line before anything plays,
// for a sound file and for raw PCM alike.
TEST_F(FileDeviceTest, TerminalOnStandardInputIsRefused) {
    WriteSoundFile(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, TestSamples(800, 16));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-"},
                                                 {dir / "a.wav", "-"},
                                                 {"--raw", "--rate", "8000", "--channels", "1", "--bits", "8", "-"}}) {
        // The second command line begins with a file that could be played. Status 2 and an empty
        // output directory show that the terminal is noticed before that file is started.
        const RunResult run = RunPlayer(args, environment, "", Stderr::File, Stdin::Terminal);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.errors,
                  "zem-play: standard input is a terminal, not audio: pipe or redirect the audio into it\n");
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, StandardInputPlaysInItsPlaceAmongTheFiles) {
    // The piped file has 6000 samples against 4000 for the first, which also serves as the last.
    // All are 16-bit mono at 16000 Hz, so the device stays in one format and should receive 8000 +
    // 12000 + 8000 bytes.
    const auto first = TestSamples(4000, 16);
    const auto piped = TestSamples(6000, 16);
    WriteSoundFile(dir / "first.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, first);
    WriteSoundFile(dir / "piped.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, piped);
    WriteSoundFile(dir / "last.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, first);

    const RunResult run = RunPlayer({dir / "first.wav", "-", dir / "last.wav"}, environment, dir / "piped.wav",
                                    Stderr::File, Stdin::Pipe);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::uint8_t> expected = WavData(dir / "first.wav");
    for (const char* name : {"piped.wav", "last.wav"}) {
        const auto data = WavData(dir / name);
        expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(Device("out-16000-1-16-S16_LE.raw"), expected);
    ExpectDevicesClosed();
}

TEST_F(FileDeviceTest, VersionNamesThePlayerAndTheLibrary) {
    const RunResult run = RunPlayer({"--version"}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // regex_match needs the whole output to fit, so these two lines are all there may be. The day
    // may have a space in front, as the compiler's __DATE__ writes it for days below 10.
    EXPECT_TRUE(std::regex_match(run.output,
                                 std::regex("zem-play [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                            "library /.*/libzem_tamrel\\.so: "
                                            "zem_player_sdk Build at [0-9:]{8} [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4}\n")))
        << run.output;

    // The player's version all the same, and on the same output, that the
    // library is not there.
    const RunResult noLibrary = RunPlayer({"--version", "--library", dir / "nowhere.so"}, environment);
    EXPECT_EQ(noLibrary.status, 0);
    EXPECT_EQ(noLibrary.errors, "");
    // Taken from the first run, so the player must give the same version whether or not its
    // library can be loaded.
    const std::string firstLine = run.output.substr(0, run.output.find('\n') + 1);
    EXPECT_EQ(noLibrary.output.rfind(
                  firstLine + "library not loaded: cannot load the zem_tamrel library " + dir / "nowhere.so" + ": ", 0),
              0u)
        << noLibrary.output;
    EXPECT_EQ(Lines(noLibrary.output), 2u) << noLibrary.output;
}

TEST_F(FileDeviceTest, ProbeOnlyChecksForAnOutputDeviceAndNamesThePath) {
    // Inside this test the name hides the fixture's Device function, so device files are looked at
    // only through their names.
    enum Device { Files, None, Refusing };
    // errors is the start of the message. An empty one says nothing by itself, as every text
    // starts with it; the line count in the loop is what then requires silence.
    struct Case {
        Device device;
        std::vector<std::string> args;
        int status;
        const char* errors;       // how they start
        const char* forced = "";  // ZEM_TAMREL_OUTPUT
    };
    const std::vector<std::string> format = {"--rate", "48000", "--channels", "2", "--bits", "16"};
    // Takes the arguments by value, so putting --probe in front leaves the shared format list as
    // it was for the next case.
    auto probe = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--probe");
        return args;
    };
    // No sound server answers here, whatever runs on the machine.
    const std::string noServers = dir / "no-servers";
    // The directory stays empty. Every variable through which a sound server's socket is found is
    // pointed at it below, so a server running on the machine cannot change the result.
    ASSERT_EQ(system(("mkdir '" + noServers + "'").c_str()), 0);
    // A bare --probe asks whether the output can be opened; with a format it also asks whether the
    // device takes it. That is why the refusing device passes the first and fails the second, and
    // why the missing device fails both with the same words.
    for (const Case& c :
         {Case{Files, {"--probe"}, 0, ""},
          // It needs no library.
          Case{Files, {"--probe", "--library", "/nowhere/libzem_tamrel.so"}, 0, ""},
          Case{None, {"--probe"}, 1, "zem-play: no audio output device: ALSA's default output cannot be opened: "},
          Case{None, {"-q", "--probe"}, 1, ""}, Case{Files, {"-q", "--probe"}, 0, ""},
          // With a format, whether the device takes it.
          Case{Files, probe(format), 0, ""}, Case{Refusing, {"--probe"}, 0, ""},
          Case{Refusing, probe(format), 1, "zem-play: ALSA's default output does not take 16-bit 48000 Hz stereo"},
          Case{None, probe(format), 1, "zem-play: no audio output device: ALSA's default output cannot be opened: "},
          // The device -D names.
          Case{Files, probe({"-D", "zem_other_file"}), 0, ""},
          Case{Files, probe({"-D", "zem_no_such_pcm"}), 1,
               "zem-play: no audio output device: ALSA's PCM 'zem_no_such_pcm' cannot be opened: "},
          // A path forced: ALSA's is named; a server's that does not
          // answer is no output at all, as the library's open fails.
          Case{Files, {"--probe"}, 0, "", "alsa"},
          Case{Files,
               {"--probe"},
               1,
               "zem-play: no audio output device: ZEM_TAMREL_OUTPUT is pulseaudio, whose server does not answer",
               "pulseaudio"},
          Case{Files,
               {"--probe"},
               1,
               "zem-play: no audio output device: ZEM_TAMREL_OUTPUT is pipewire, whose server does not answer",
               "pipewire"}}) {
        std::string shown = *c.forced ? std::string("ZEM_TAMREL_OUTPUT=") + c.forced + " " : "";
        for (const auto& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown + (c.device == None ? "(no device)" : c.device == Refusing ? "(refusing)" : ""));
        // All of these are set again in each round, because environment outlives it: an earlier
        // case may have changed the configuration or forced an output. The two calls after them
        // then replace the configuration where the case asks for it.
        environment["ALSA_CONFIG_PATH"] = fileDeviceConf;
        environment["ZEM_TAMREL_OUTPUT"] = c.forced;
        environment["XDG_RUNTIME_DIR"] = noServers;
        environment["PIPEWIRE_RUNTIME_DIR"] = noServers;
        environment["PULSE_RUNTIME_PATH"] = noServers;
        environment["PULSE_SERVER"] = "unix:" + noServers + "/native";
        if (c.device == None) UseNoDevice();
        if (c.device == Refusing) UseRefusingDevice();
        const RunResult run = RunPlayer(c.args, environment);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(run.errors.rfind(c.errors, 0), 0u) << run.errors;
        EXPECT_EQ(Lines(run.errors), *c.errors == '\0' ? 0u : 1u) << run.errors;
        const bool quiet = std::find(c.args.begin(), c.args.end(), "-q") != c.args.end();
        // The file device is ALSA's own: no server's path is chosen.
        EXPECT_EQ(run.output, c.status == 0 && !quiet ? "alsa\n" : "");
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{}) << "the probe played something";
    ExpectDevicesClosed();
}

// A forced server path that does not answer is said when playing in the
// words --probe uses, before anything plays.
TEST_F(FileDeviceTest, AForcedPathWithoutItsServerIsSaidAsTheProbeSaysIt) {
    const std::string noServers = dir / "no-servers";
    ASSERT_EQ(system(("mkdir '" + noServers + "'").c_str()), 0);
    environment["XDG_RUNTIME_DIR"] = noServers;
    environment["PIPEWIRE_RUNTIME_DIR"] = noServers;
    environment["PULSE_RUNTIME_PATH"] = noServers;
    environment["PULSE_SERVER"] = "unix:" + noServers + "/native";
    for (const char* forced : {"pulseaudio", "pipewire"}) {
        SCOPED_TRACE(forced);
        environment["ZEM_TAMREL_OUTPUT"] = forced;
        // Built once and compared with both runs in full, so the probe and the player cannot drift
        // apart in their wording.
        const std::string said = std::string("zem-play: no audio output device: ZEM_TAMREL_OUTPUT is ") + forced +
                                 ", whose server does not answer\n";
        const RunResult probe = RunPlayer({"--probe"}, environment);
        EXPECT_EQ(probe.status, 1);
        EXPECT_EQ(probe.errors, said);
        // ALSA's file device would work here. Status 1 and the empty directory checked at the end
        // show that a forced output is not replaced by another one that is available.
        const RunResult play = RunPlayer({"--tone", "440", "--seconds", "0.1"}, environment);
        EXPECT_EQ(play.status, 1);
        EXPECT_EQ(play.errors, said);
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, MissingLibraryOrFunctionsAreNamed) {
    struct Case {
        std::string library;
        std::string named;
    };
    // The first library cannot be found at all. The second exists and loads, but has none of the
    // player's functions, so the message has to list the missing ones, with the name they are
    // looked up by.
    for (const Case& c :
         {Case{dir / "nowhere.so", dir / "nowhere.so"},
          Case{"libm.so.6", std::string("zem_tamrel_init (") + zem_exports::kInitName + "), zem_tamrel_play"}}) {
        const RunResult run = RunPlayer({"--library", c.library, "--tone", "440"}, environment);
        EXPECT_EQ(run.status, 1);
        // Searched for and not compared whole, because the rest of the message can hold the system
        // loader's own words.
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, NoOutputDeviceIsSaidClearly) {
    UseNoDevice();
    const RunResult run = RunPlayer({"--tone", "440"}, environment);
    EXPECT_EQ(run.status, 1);
    // Only the start is fixed, as ALSA's reason follows it; the count below keeps that reason on
    // the same single line.
    EXPECT_EQ(run.errors.rfind("zem-play: no audio output device", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

TEST_F(FileDeviceTest, AFormatTheDeviceRefusesIsSaidClearly) {
    UseRefusingDevice();
    const RunResult run = RunPlayer({"--tone", "440", "--rate", "8000"}, environment);
    EXPECT_EQ(run.status, 1);
    // Unlike a missing device, a refused format is tied to what was to be played, so the source's
    // name comes first. 16-bit and stereo are the defaults, as the command line gives only a rate.
    EXPECT_EQ(run.errors, "zem-play: tone 440 Hz: ALSA's default output does not take 16-bit 8000 Hz stereo\n");
}

// -D plays on the PCM it names, as aplay -D does, and so does a host that
// sets the library's variable itself; -D wins over the variable.
TEST_F(FileDeviceTest, DevicePlaysOnTheNamedPcm) {
    // A null variable leaves the environment untouched, while an empty string sets the variable to
    // nothing, which must still lead to the default PCM.
    struct Case {
        std::vector<std::string> device;
        const char* variable;  // ZEM_TAMREL_ALSA_DEVICE, or null
        const char* played;    // the file the tone lands in
    };
    const char* other = "other-8000-1-16-S16_LE.raw";
    const char* standard = "out-8000-1-16-S16_LE.raw";
    // The first six cases spell the same option in different ways, among them joined to -q in one
    // word. The last names the default while the variable names the other PCM, which shows which
    // of the two wins.
    for (const Case& c :
         {Case{{"-D", "zem_other_file"}, nullptr, other}, Case{{"-Dzem_other_file"}, nullptr, other},
          Case{{"--device", "zem_other_file"}, nullptr, other}, Case{{"--device=zem_other_file"}, nullptr, other},
          Case{{"-qD", "zem_other_file"}, nullptr, other}, Case{{"-qDzem_other_file"}, nullptr, other},
          Case{{}, "zem_other_file", other}, Case{{}, "", standard},
          Case{{"-D", "default"}, "zem_other_file", standard}}) {
        std::string shown;
        for (const auto& arg : c.device) shown += arg + " ";
        SCOPED_TRACE(shown + (c.variable != nullptr ? std::string("with the variable ") + c.variable : ""));
        // A copy, so that the variable set for one case is gone in the next.
        Environment withVariable = environment;
        if (c.variable != nullptr) withVariable["ZEM_TAMREL_ALSA_DEVICE"] = c.variable;
        std::vector<std::string> args = c.device;
        for (const char* arg : {"--tone", "1000", "--seconds", "0.1", "--rate", "8000", "--channels", "1"})
            args.push_back(arg);
        const RunResult run = RunPlayer(args, withVariable);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(FileNames(output), std::vector<std::string>{c.played});
        // 0.1 s at 8000 Hz is 800 frames, each one 16-bit sample, so 1600 bytes.
        EXPECT_EQ(Device(c.played).size(), 1600u);
        std::remove((output + "/" + c.played).c_str());
    }
    ExpectDevicesClosed();
}

// zem-play checks the PCM the library will open: the one -D names, whatever
// the default is.
TEST_F(FileDeviceTest, TheDeviceCheckAsksTheNamedPcm) {
    // Includes the build's configuration and then overrides only the default PCM. zem_other_file
    // keeps working, so the outcome shows which PCM the player has checked.
    UseConfig("no-default.conf", "<" + fileDeviceConf + ">\npcm.!default { type hw; card 41 }\n");
    const std::vector<std::string> tone = {"--tone", "1000", "--seconds", "0.1", "--rate", "8000"};
    const RunResult noDefault = RunPlayer(tone, environment);
    EXPECT_EQ(noDefault.status, 1);
    EXPECT_EQ(noDefault.errors.rfind("zem-play: no audio output device: ALSA's default output cannot be opened: ", 0),
              0u)
        << noDefault.errors;

    std::vector<std::string> toOther = {"-D", "zem_other_file"};
    toOther.insert(toOther.end(), tone.begin(), tone.end());
    const RunResult other = RunPlayer(toOther, environment);
    EXPECT_EQ(other.status, 0) << other.errors;
    EXPECT_EQ(FileNames(output), std::vector<std::string>{"other-8000-2-16-S16_LE.raw"});

    // Puts another name in the place of the -D value; the rest of the command line stays the same.
    toOther[1] = "zem_no_such_pcm";
    const RunResult missing = RunPlayer(toOther, environment);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.errors.rfind("zem-play: no audio output device: ALSA's PCM 'zem_no_such_pcm' cannot be opened: ", 0),
        0u)
        << missing.errors;
    EXPECT_EQ(Lines(missing.errors), 1u) << missing.errors;
}

// As aplay -L: each PCM with a hint, its name on a line, then its
// description's lines indented; PCMs without a hint, or hidden, are left out.
TEST_F(FileDeviceTest, ListDevicesShowsThePcmsAsAplayDoes) {
    // One PCM of each kind: a description of two lines, a hint without a description, a hint that
    // is switched off, and no hint at all. This file takes the place of the whole configuration,
    // so the machine's own PCMs are not listed and the output can be compared in full.
    UseConfig("listed.conf",
              "pcm.zem_listed {\n  type null\n  hint { show on description \"First line\nSecond line\" }\n}\n"
              "pcm.zem_bare { type null; hint.show on }\n"
              "pcm.zem_hidden { type null; hint { show off; description \"Hidden\" } }\n"
              "pcm.zem_unhinted { type null }\n");
    for (const char* option : {"-L", "--list-devices"}) {
        const RunResult run = RunPlayer({option}, environment);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output, "zem_listed\n    First line\n    Second line\nzem_bare\n");
    }
}

// A named file that is missing or cannot be read is said as that, before
// the device is looked at: with no device, and with the device's line only
// when something is left to play.
TEST_F(FileDeviceTest, FilesThatCannotBeReadAreSaidBeforeAnyDevice) {
    UseNoDevice();
    const std::string good = dir / "good.wav", locked = dir / "locked.wav", missing = dir / "missing.wav";
    WriteSoundFile(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, TestSamples(800, 16));
    WriteSoundFile(locked, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, TestSamples(800, 16));
    // zem-play runs without root's override of file permissions (player_run.h).
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string noDevice = "zem-play: no audio output device: ";
    // lines holds the expected messages in order, each given by its start. Their number matters as
    // well: a line about the device where none is expected fails the case.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // how each starts
    };
    const std::vector<std::string> raw = {"--raw", "--rate", "8000", "--channels", "1", "--bits", "16"};
    // Copies the raw options for each path, so sound files and raw input go through the same
    // checks.
    auto rawOf = [&](const std::string& path) {
        std::vector<std::string> args = raw;
        args.push_back(path);
        return args;
    };
    // In the first three cases no input can be read, so the device is not mentioned although there
    // is none. In the last the good file remains, and the device's line follows the one about the
    // missing file.
    for (const Case& c :
         {Case{{missing, locked, dir.Path()},
               {"zem-play: " + missing + ": No such file or directory", "zem-play: " + locked + ": Permission denied",
                "zem-play: " + dir.Path() + ": is a directory"}},
          Case{rawOf(missing), {"zem-play: " + missing + ": No such file or directory"}},
          Case{rawOf(locked), {"zem-play: " + locked + ": Permission denied"}},
          Case{{good, missing}, {"zem-play: " + missing + ": No such file or directory", noDevice}}}) {
        SCOPED_TRACE(c.args.back());
        const RunResult run = RunPlayer(c.args, environment);
        EXPECT_EQ(run.status, 1);
        std::istringstream lines(run.errors);
        std::vector<std::string> errorLines;
        for (std::string line; std::getline(lines, line);) errorLines.push_back(line);
        // Fatal, because the loop below indexes both lists with one counter.
        ASSERT_EQ(errorLines.size(), c.lines.size()) << run.errors;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(errorLines[i].rfind(c.lines[i], 0), 0u) << errorLines[i];
    }
}

}  // namespace
