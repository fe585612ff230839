// zem-play against ALSA's file plugin: what reaches the device, byte for
// byte, and what the user is told.
#include "player_run.h"
#include "zem_tamrel_exports.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

namespace {

constexpr double kSeconds = 0.25;

class FileDeviceTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string output = dir / "device";
    std::string openLog = dir / "open.log";
    Environment environment;

    void SetUp() override {
        ASSERT_EQ(system(("mkdir '" + output + "'").c_str()), 0);
        environment = FileDeviceEnvironment(output, openLog);
    }

    std::vector<std::uint8_t> Device(const std::string& name) { return ReadBytes(output + "/" + name); }
    void ExpectDevicesClosed() { EXPECT_EQ(PcmsLeftOpen(openLog), 0) << "a PCM was left open"; }
    // ALSA's default PCM becomes a card that does not exist.
    void UseNoDevice() {
        std::ofstream(dir / "no-device.conf") << "pcm.!default { type hw; card 41 }\n";
        environment["ALSA_CONFIG_PATH"] = dir / "no-device.conf";
    }
};

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The bytes of a WAV file's data chunk.
std::vector<std::uint8_t> WavData(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size =
            bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data")
            return std::vector<std::uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << path << " has no data chunk";
    return {};
}

std::vector<std::int32_t> Narrowed(const std::vector<std::int32_t>& samples, int bits) {
    std::vector<std::int32_t> narrow;
    for (std::int32_t s : samples) narrow.push_back(s >> (32 - bits));
    return narrow;
}

struct IntegerCase {
    const char* file;
    int format;
    int channels;
    int rate;
    int bits;
    const char* deviceFile;
    std::string note = "";  // what zem-play says it converted
};

class IntegerFileTest : public FileDeviceTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerFileTest, ArrivesSampleExactInItsOwnFormat) {
    const IntegerCase& c = GetParam();
    const std::string path = dir / c.file;
    const auto samples = TestSamples(static_cast<std::size_t>(c.rate * kSeconds) * c.channels, c.bits);
    WriteSoundFile(path, c.format, c.channels, c.rate, samples);

    const RunResult run = RunPlayer({path}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, c.note.empty() ? "" : path + ": " + c.note + "\n");
    ASSERT_EQ(FileNames(output), std::vector<std::string>{c.deviceFile});
    const std::vector<std::uint8_t> played = Device(c.deviceFile);
    const std::string deviceFormat = std::string(c.deviceFile).substr(std::string(c.deviceFile).rfind('-') + 1);
    EXPECT_EQ(DecodeDeviceSamples(played, deviceFormat.substr(0, deviceFormat.size() - 4)), Narrowed(samples, c.bits));
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        EXPECT_EQ(played, WavData(path)) << "not byte for byte";
    }
    ExpectDevicesClosed();
}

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
        std::string name = info.param.file;
        name[name.find('.')] = '_';
        return name;
    });

TEST_F(FileDeviceTest, FloatFileArrivesAs16BitClipped) {
    constexpr int kRate = 48000;
    const std::size_t count = static_cast<std::size_t>(kRate * kSeconds) * 2;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(1.5 * std::sin(i * 0.001));
    SF_INFO info{0, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0};
    const std::string path = dir / "float.wav";
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(count / 2));
    sf_close(file);

    const RunResult run = RunPlayer({"-q", path}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(FileNames(output), std::vector<std::string>{"out-48000-2-16-S16_LE.raw"});
    const auto played = DecodeDeviceSamples(Device("out-48000-2-16-S16_LE.raw"), "S16_LE");
    ASSERT_EQ(played.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const double expected = std::fmax(-1.0, std::fmin(1.0, samples[i])) * 32767;
        ASSERT_NEAR(played[i], expected, 1.0) << "sample " << i;
    }
}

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
    EXPECT_NE(shown.errors.find("\rfloat.wav  16-bit 8000 Hz mono  0:00 / 0:00 ["), std::string::npos) << shown.errors;
    EXPECT_NE(shown.errors.find("[####################]\r\n"), std::string::npos) << shown.errors;
    EXPECT_EQ(std::count(shown.errors.begin(), shown.errors.end(), '\n'), 2) << shown.errors;

    const RunResult quiet = RunPlayer({"-q", path}, environment, "", Stderr::Terminal);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
}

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
    const auto moreStereo = TestSamples(static_cast<std::size_t>(44100 * kSeconds) * 2 + 2, 16);
    const auto mono = TestSamples(static_cast<std::size_t>(8000 * kSeconds), 8);
    WriteSoundFile(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, stereo);
    WriteSoundFile(dir / "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, moreStereo);
    WriteSoundFile(dir / "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, mono);

    const RunResult run = RunPlayer({dir / "a.wav", dir / "b.wav", dir / "c.wav"}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(FileNames(output), (std::vector<std::string>{"out-44100-2-16-S16_LE.raw", "out-8000-1-8-U8.raw"}));
    std::vector<std::uint8_t> bothStereo = WavData(dir / "a.wav");
    const auto second = WavData(dir / "b.wav");
    bothStereo.insert(bothStereo.end(), second.begin(), second.end());
    EXPECT_EQ(Device("out-44100-2-16-S16_LE.raw"), bothStereo);
    EXPECT_EQ(Device("out-8000-1-8-U8.raw"), WavData(dir / "c.wav"));
    ExpectDevicesClosed();
}

// A trailing part of a frame is dropped with a notice, as aplay and sox do,
// and is no failure.
TEST_F(FileDeviceTest, RawStdinArrivesByteForByte) {
    struct Case {
        std::size_t extraBytes;
        bool quiet;
        const char* errors;
    };
    for (const Case c : {Case{0, false, ""},
                         Case{4, false, "standard input: 4 trailing bytes are not a whole frame and were dropped\n"},
                         Case{4, true, ""}}) {
        SCOPED_TRACE(c.extraBytes);
        const std::size_t frameBytes = 2 * 3;
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(16000 * kSeconds) * frameBytes + c.extraBytes);
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        WriteBytes(dir / "input.raw", raw);
        const std::string device = "out-16000-2-24-S24_3LE.raw";

        std::vector<std::string> args = {"--raw", "--rate", "16000", "--channels", "2", "--bits=24", "-"};
        if (c.quiet) args.push_back("-q");
        const RunResult run = RunPlayer(args, environment, dir / "input.raw");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, c.errors);
        raw.resize(raw.size() - c.extraBytes);
        EXPECT_EQ(Device(device), raw);
        std::remove((output + "/" + device).c_str());
    }
}

TEST_F(FileDeviceTest, ToneHasTheAskedLengthAndLevel) {
    const RunResult run = RunPlayer(
        {"--tone", "1000", "--seconds", "0.25", "--rate", "8000", "--channels", "1", "--bits", "8"}, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto played = DecodeDeviceSamples(Device("out-8000-1-8-U8.raw"), "U8");
    ASSERT_EQ(played.size(), 2000u);
    const auto [low, high] = std::minmax_element(played.begin(), played.end());
    EXPECT_NEAR(*high, 32, 1);  // a quarter of full scale
    EXPECT_NEAR(*low, -32, 1);
}

TEST_F(FileDeviceTest, BadFilesAreReportedAndTheRestStillPlays) {
    const std::string good = dir / "good.wav";
    WriteSoundFile(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, TestSamples(2000, 16));
    const std::vector<std::uint8_t> goodBytes = ReadBytes(good);
    WriteBytes(dir / "header-cut.wav", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.begin() + 30));
    WriteBytes(dir / "data-cut.wav", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.end() - 1000));
    std::ofstream(dir / "notes.txt") << "not a sound\n";

    const std::vector<std::string> bad = {dir / "missing.wav", dir.Path(), dir / "notes.txt", dir / "header-cut.wav",
                                          dir / "data-cut.wav"};
    std::vector<std::string> args = bad;
    args.push_back(good);
    const RunResult run = RunPlayer(args, environment);

    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.errors);
    std::vector<std::string> errorLines;
    for (std::string line; std::getline(lines, line);) errorLines.push_back(line);
    ASSERT_EQ(errorLines.size(), bad.size()) << run.errors;
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(errorLines[i].rfind("zem-play: " + bad[i] + ": ", 0), 0u) << errorLines[i];
    // The cut file plays what it holds, then the good file follows in the same format.
    const auto cut = WavData(good);
    std::vector<std::uint8_t> expected(cut.begin(), cut.end() - 1000);
    expected.insert(expected.end(), cut.begin(), cut.end());
    EXPECT_EQ(Device("out-8000-1-16-S16_LE.raw"), expected);
    ExpectDevicesClosed();
}

TEST_F(FileDeviceTest, UnusableCommandLinesAreRefusedBeforeAnythingPlays) {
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
        {"--probe", "x.wav"},
        {"--probe", "--tone", "440"},
        {"--library"},
    };
    for (const auto& args : commandLines) {
        const RunResult run = RunPlayer(args, environment);
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.errors.rfind("zem-play: ", 0), 0u) << shown << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << shown << run.errors;
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, AValueOptionGivenTwiceIsRefusedAndAFlagTwiceIsNot) {
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    for (const Case& c :
         {Case{{"--tone", "440", "--tone", "880"}, "--tone"},
          Case{{"--tone=440", "--seconds", "1", "--seconds=2"}, "--seconds"},
          Case{{"--raw", "--rate", "8000", "--rate", "8000", "--channels", "1", "--bits", "8", "-"}, "--rate"},
          Case{{"--tone", "440", "--channels", "1", "--channels", "1"}, "--channels"},
          Case{{"--tone", "440", "--bits=8", "--bits=8"}, "--bits"},
          Case{{"--library", "a.so", "--library=b.so", "x.wav"}, "--library"}}) {
        const RunResult run = RunPlayer(c.args, environment);
        EXPECT_EQ(run.status, 2) << c.option;
        EXPECT_EQ(run.errors.rfind("zem-play: " + std::string(c.option) + " is given twice", 0), 0u) << run.errors;
        EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});

    const RunResult flags =
        RunPlayer({"-q", "--quiet", "-q", "--tone", "1000", "--seconds", "0.05", "--rate", "8000"}, environment);
    EXPECT_EQ(flags.status, 0) << flags.errors;
    EXPECT_EQ(FileNames(output), std::vector<std::string>{"out-8000-2-16-S16_LE.raw"});
}

// '-' reads a sound file from standard input: as it comes through a pipe, or
// like any file when a file is redirected there.
TEST_F(FileDeviceTest, SoundFileOnStandardInput) {
    constexpr int kRate = 22050;
    const auto samples = TestSamples(static_cast<std::size_t>(kRate * kSeconds) * 2, 24);
    struct Case {
        const char* file;
        int format;
        Stdin stdinAs;
        const char* deviceFile;  // null when nothing plays
        const char* errorStart;  // after "zem-play: standard input: "
        const char* errorEnd;
    };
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
            const std::string format = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
            const int bits = format == "S16_LE" ? 16 : 24;
            EXPECT_EQ(DecodeDeviceSamples(Device(name), format), Narrowed(samples, bits));
        } else {
            EXPECT_EQ(run.status, 1);
            const std::string end = c.errorEnd;
            EXPECT_EQ(run.errors.rfind(std::string("zem-play: standard input: ") + c.errorStart, 0), 0u) << run.errors;
            EXPECT_EQ(run.errors.substr(run.errors.size() - std::min(end.size(), run.errors.size())), end)
                << run.errors;
            EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
        }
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
        const RunResult run = RunPlayer(args, environment, "", Stderr::File, Stdin::Terminal);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.errors,
                  "zem-play: standard input is a terminal, not audio: pipe or redirect the audio into it\n");
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, StandardInputPlaysInItsPlaceAmongTheFiles) {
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
    EXPECT_TRUE(std::regex_match(run.output,
                                 std::regex("zem-play [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                            "library /.*/libzem_tamrel\\.so: "
                                            "zem_player_sdk Build at [0-9:]{8} [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4}\n")))
        << run.output;

    const RunResult noLibrary = RunPlayer({"--version", "--library", dir / "nowhere.so"}, environment);
    EXPECT_EQ(noLibrary.status, 1);
    EXPECT_EQ(noLibrary.output, run.output.substr(0, run.output.find('\n') + 1));
    EXPECT_NE(noLibrary.errors.find(dir / "nowhere.so"), std::string::npos) << noLibrary.errors;
}

TEST_F(FileDeviceTest, ProbeOnlyChecksForAnOutputDevice) {
    struct Case {
        bool device;
        std::vector<std::string> args;
        int status;
        const char* errors;  // how they start
    };
    for (const Case& c :
         {Case{true, {"--probe"}, 0, ""},
          // It needs no library.
          Case{true, {"--probe", "--library", "/nowhere/libzem_tamrel.so"}, 0, ""},
          Case{false, {"--probe"}, 1, "zem-play: no audio output device: "}, Case{false, {"-q", "--probe"}, 1, ""}}) {
        if (!c.device) UseNoDevice();
        const RunResult run = RunPlayer(c.args, environment);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(run.errors.rfind(c.errors, 0), 0u) << run.errors;
        EXPECT_EQ(Lines(run.errors), *c.errors == '\0' ? 0u : 1u) << run.errors;
        EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{}) << "the probe played something";
    ExpectDevicesClosed();
}

TEST_F(FileDeviceTest, MissingLibraryOrFunctionsAreNamed) {
    struct Case {
        std::string library;
        std::string named;
    };
    for (const Case& c :
         {Case{dir / "nowhere.so", dir / "nowhere.so"},
          Case{"libm.so.6", std::string("zem_tamrel_init (") + zem_exports::kInitName + "), zem_tamrel_play"}}) {
        const RunResult run = RunPlayer({"--library", c.library, "--tone", "440"}, environment);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
    }
    EXPECT_EQ(FileNames(output), std::vector<std::string>{});
}

TEST_F(FileDeviceTest, NoOutputDeviceIsSaidClearly) {
    UseNoDevice();
    const RunResult run = RunPlayer({"--tone", "440"}, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind("zem-play: no audio output device", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

}  // namespace
