// zem-play.exe under Wine, started as a user starts it: what reached the
// device (captures.h), what it said (lines end in CR LF, as text files do on
// Windows) and how it exited. A copy of it and of zem_tamrel.dll sit beside
// this program.
//
// Wine's driver, writing into ALSA's null PCM, does not play in real time:
// it mixes a period of silence whenever the next block has not come yet, as
// happens beyond the first 200 ms, which the player hands over at the pace
// of real time, and now and then between the first blocks on a busy
// machine. So the bytes played are checked to arrive unchanged and in
// order with only silence added, and a test that compares samples plays a
// single block (25 ms).
#include "captures.h"
#include "zem_tamrel_exports.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
    DWORD status = 0xFFFFFFFF;
    std::string errors;  // what it wrote on stderr
    std::string output;  // what it wrote on stdout
};

fs::path ThisProgramsDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

// Quoted so that the program's CommandLineToArgvW gives arg back.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
        if (i == arg.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        quoted.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += arg[i];
    }
    return quoted + L"\"";
}

HANDLE OpenInherited(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// zem-play.exe running, its standard output and error going to files in
// outputDir.
class PlayerProcess {
public:
    PlayerProcess(const fs::path& player, const std::vector<std::string>& args, const fs::path& stdinPath,
                  const fs::path& outputDir)
        : outputPath_(outputDir / "stdout.txt"), errorsPath_(outputDir / "stderr.txt") {
        std::wstring commandLine = Quoted(player.wstring());
        for (const std::string& arg : args) commandLine += L" " + Quoted(fs::u8path(arg).wstring());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = OpenInherited(stdinPath.empty() ? fs::path("NUL") : stdinPath, GENERIC_READ, OPEN_EXISTING);
        startup.hStdOutput = OpenInherited(outputPath_, GENERIC_WRITE, CREATE_ALWAYS);
        startup.hStdError = OpenInherited(errorsPath_, GENERIC_WRITE, CREATE_ALWAYS);
        if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process_)) {
            ADD_FAILURE() << "cannot start " << player << ": error " << GetLastError();
        }
        for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(handle);
    }
    ~PlayerProcess() {
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 0xFFFFFFFF);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // Waits at most timeoutMs, then ends it.
    RunResult Wait(DWORD timeoutMs) {
        RunResult result;
        if (process_.hProcess == nullptr) return result;
        if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "zem-play.exe did not end within " << timeoutMs << " ms";
            TerminateProcess(process_.hProcess, 0xFFFFFFFF);
            WaitForSingleObject(process_.hProcess, INFINITE);
        }
        GetExitCodeProcess(process_.hProcess, &result.status);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
        result.output = ReadText(outputPath_);
        result.errors = ReadText(errorsPath_);
        return result;
    }

private:
    PROCESS_INFORMATION process_{};
    fs::path outputPath_;
    fs::path errorsPath_;
};

// Files the tests play, beside the capture directory: run_in_wine.sh keeps
// them with the captures when a test fails.
class ZemPlayExe : public ::testing::Test {
protected:
    fs::path inputs = CaptureDir().parent_path() / "inputs";
    fs::path player = ThisProgramsDirectory() / "zem-play.exe";

    void SetUp() override {
        ASSERT_FALSE(CaptureDir().empty()) << "ZEM_CAPTURE_DIR is not set";
        ClearCaptures();
        fs::remove_all(inputs);
        fs::create_directories(inputs);
    }

    // Runs the player with these arguments (UTF-8) and standard input from
    // stdinPath or NUL, and waits for it to end.
    RunResult Run(const std::vector<std::string>& args, const fs::path& stdinPath = {}) {
        return PlayerProcess(player, args, stdinPath, inputs).Wait(60000);
    }

    std::string Input(const std::string& name) const { return (inputs / fs::u8path(name)).u8string(); }
};

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void Append16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Append32(Bytes& bytes, std::uint32_t value) {
    Append16(bytes, value & 0xFFFF);
    Append16(bytes, value >> 16);
}
void AppendChunk(Bytes& bytes, const char* id, const Bytes& content) {
    bytes.insert(bytes.end(), id, id + 4);
    Append32(bytes, static_cast<std::uint32_t>(content.size()));
    bytes.insert(bytes.end(), content.begin(), content.end());
    if (content.size() % 2 != 0) bytes.push_back(0);  // chunks start at even offsets
}

struct WavLayout {
    std::uint16_t tag;  // 1 PCM, 3 float
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    bool extensible;   // the tag given as the sub-format of WAVE_FORMAT_EXTENSIBLE
    bool chunkBefore;  // an odd-sized chunk between the format and the data
};

Bytes MakeWav(const WavLayout& layout, const Bytes& data) {
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(layout.channels * layout.bits / 8);
    Bytes format;
    Append16(format, layout.extensible ? 0xFFFE : layout.tag);
    Append16(format, layout.channels);
    Append32(format, layout.rate);
    Append32(format, layout.rate * blockAlign);
    Append16(format, blockAlign);
    Append16(format, layout.bits);
    if (layout.extensible) {
        Append16(format, 22);
        Append16(format, layout.bits);
        Append32(format, 0);  // no channel mask
        Append16(format, layout.tag);
        const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        format.insert(format.end(), tail, tail + sizeof(tail));
    }
    Bytes body = {'W', 'A', 'V', 'E'};
    AppendChunk(body, "fmt ", format);
    if (layout.chunkBefore) AppendChunk(body, "LIST", {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 1, 0, 0, 0, 'x'});
    AppendChunk(body, "data", data);
    Bytes wav;
    AppendChunk(wav, "RIFF", body);
    return wav;
}

// Whole frames of bytes with a pattern that shows a lost, doubled or
// reordered block.
Bytes Pattern(std::size_t bytes) {
    Bytes pattern(bytes);
    for (std::size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return pattern;
}

TEST_F(ZemPlayExe, WavFilesArriveByteExact) {
    struct Case {
        const char* file;
        WavLayout layout;
        const char* capture;
        std::uint8_t silence;
    };
    const Case cases[] = {
        {"s16.wav", {1, 2, 44100, 16, false, false}, "out-44100-2-16-S16_LE.raw", 0x00},
        {"u8-with-a-chunk-before-the-data.wav", {1, 1, 22050, 8, false, true}, "out-22050-1-8-U8.raw", 0x80},
        {"s24-extensible.wav", {1, 2, 48000, 24, true, false}, "out-48000-2-24-S24_3LE.raw", 0x00},
        {"s32.wav", {1, 1, 32000, 32, false, false}, "out-32000-1-32-S32_LE.raw", 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClearCaptures();
        const Bytes data = Pattern(c.layout.rate / 8 * c.layout.channels * c.layout.bits / 8);
        WriteBytes(Input(c.file), MakeWav(c.layout, data));

        const RunResult run = Run({Input(c.file)});
        EXPECT_EQ(run.status, 0u) << run.errors;
        EXPECT_EQ(run.errors, "");
        ASSERT_EQ(CaptureFiles(), std::vector<std::string>{c.capture});
        EXPECT_TRUE(
            IsPlayedWithSilenceBetween(ReadCapture(c.capture), data, c.layout.channels * c.layout.bits / 8, c.silence));
    }
}

std::vector<std::int16_t> Samples16(const Bytes& bytes) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

// One block, clipped to full scale, then silence.
TEST_F(ZemPlayExe, FloatWavIsConvertedTo16BitAndSaysSo) {
    constexpr std::uint32_t kRate = 16000;
    Bytes data;
    std::vector<double> expected;
    for (std::uint32_t i = 0; i < kRate / 40; ++i) {
        const float sample = static_cast<float>(1.5 * std::sin(i * 0.01));
        std::uint32_t bits;
        std::memcpy(&bits, &sample, 4);
        Append32(data, bits);
        expected.push_back(std::fmax(-1.0, std::fmin(1.0, sample)) * 32767);
    }
    const std::string path = Input("float.wav");
    WriteBytes(path, MakeWav({3, 1, kRate, 32, false, false}, data));

    const RunResult run = Run({path});
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(run.errors, path + ": 32 bit float converted to 16-bit\r\n");
    const std::vector<std::int16_t> played = Samples16(ReadCapture("out-16000-1-16-S16_LE.raw"));
    ASSERT_GE(played.size(), expected.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        ASSERT_NEAR(played[i], i < expected.size() ? expected[i] : 0.0, 1.0) << "sample " << i;
    }
}

// The player and its DLL in a directory whose name, like the file's, is
// outside the ANSI code page: both are reached by their wide paths.
TEST_F(ZemPlayExe, PathsOutsideTheAnsiCodePagePlay) {
    const fs::path elsewhere = inputs / fs::u8path(u8"spiel \u00fc \u266b");
    fs::create_directories(elsewhere);
    fs::copy_file(player, elsewhere / "zem-play.exe");
    fs::copy_file(ThisProgramsDirectory() / "zem_tamrel.dll", elsewhere / "zem_tamrel.dll");
    player = elsewhere / "zem-play.exe";
    const Bytes data = Pattern(8000 * 2 / 8);
    const std::string path = Input(u8"klang \u00f6 \u266a.wav");
    WriteBytes(fs::u8path(path), MakeWav({1, 1, 8000, 16, false, false}, data));

    const RunResult run = Run({path});
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-8000-1-16-S16_LE.raw"), data, 2, 0x00));
}

TEST_F(ZemPlayExe, ToneHasTheAskedLengthAndLevel) {
    const RunResult run =
        Run({"--tone", "1000", "--seconds", "0.025", "--rate", "8000", "--channels", "1", "--bits", "16"});
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::vector<std::int16_t> samples = Samples16(ReadCapture("out-8000-1-16-S16_LE.raw"));
    ASSERT_GE(samples.size(), 200u);
    // 200 frames of a quarter of full scale, then only silence. Frame 199
    // is at 7/8 of a period, away from a zero crossing.
    const auto [low, high] = std::minmax_element(samples.begin(), samples.begin() + 200);
    EXPECT_NEAR(*high, 8192, 2);
    EXPECT_NEAR(*low, -8192, 2);
    const auto lastSound = std::find_if(samples.rbegin(), samples.rend(), [](std::int16_t s) { return s != 0; });
    EXPECT_EQ(samples.rend() - lastSound, 200) << "the tone does not end after frame 200";
}

TEST_F(ZemPlayExe, RawStandardInputArrivesByteExact) {
    const Bytes raw = Pattern(16000 / 8 * 2 * 3);
    WriteBytes(Input("input.raw"), raw);
    const RunResult run = Run({"--raw", "--rate", "16000", "--channels", "2", "--bits=24", "-"}, Input("input.raw"));
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-16000-2-24-S24_3LE.raw"), raw, 6, 0x00));
}

// Named by a path outside the ANSI code page, big-endian: its bytes are
// swapped into the library's order.
TEST_F(ZemPlayExe, RawNamedFileBigEndianArrivesSwapped) {
    const Bytes raw = Pattern(16000 / 8 * 2);
    Bytes swapped(raw.size());
    for (std::size_t i = 0; i < raw.size(); i += 2) {
        swapped[i] = raw[i + 1];
        swapped[i + 1] = raw[i];
    }
    const std::string path = Input(u8"roh \u266a.raw");
    WriteBytes(fs::u8path(path), raw);
    const RunResult run = Run({"--raw", "--rate", "16000", "--channels", "1", "--bits", "16", "--endian", "big", path});
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-16000-1-16-S16_LE.raw"), swapped, 2, 0x00));
}

// Beyond the first 200 ms the player hands audio over at the pace of real
// time, and Wine's driver, writing into a PCM that takes everything at once,
// fills the periods it found nothing for with silence: every byte still
// arrives, unchanged and in order, with many stretches of silence between.
TEST_F(ZemPlayExe, ALongerFileArrivesInOrderWithOnlySilenceBetween) {
    const Bytes data = Pattern(44100 * 2 * 2);  // 1 s
    WriteBytes(Input("long.wav"), MakeWav({1, 2, 44100, 16, false, false}, data));
    const RunResult run = Run({Input("long.wav")});
    EXPECT_EQ(run.status, 0u) << run.errors;
    EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-44100-2-16-S16_LE.raw"), data, 4, 0x00));
}

// A WAV whose header promises more than it holds plays what it holds, with
// a one-line warning and exit status 0; a streaming writer's placeholder
// length runs to the end of the file without a word.
TEST_F(ZemPlayExe, CutShortAndStreamedWavsPlayWhatTheyHoldAndExit0) {
    const Bytes data = Pattern(8000 / 10);
    struct Case {
        std::uint32_t declaredBytes;
        bool warns;
    };
    for (const Case& c : {Case{2 * 800, true}, Case{0x7ffff000u, false}, Case{0xffffffffu, false}}) {
        SCOPED_TRACE(c.declaredBytes);
        Bytes wav = MakeWav({1, 1, 8000, 8, false, false}, data);
        // The data chunk is the last one, and the RIFF chunk holds it.
        const std::size_t dataSize = wav.size() - data.size() - 4;
        const std::uint32_t riffSize = c.declaredBytes > 0xffffffffu - 36 ? 0xffffffffu : c.declaredBytes + 36;
        for (int i = 0; i < 4; ++i) {
            wav[dataSize + i] = static_cast<std::uint8_t>(c.declaredBytes >> (8 * i));
            wav[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
        }
        const std::string path = Input("x.wav");
        WriteBytes(path, wav);
        const RunResult run = Run({path});
        EXPECT_EQ(run.status, 0u) << run.errors;
        EXPECT_EQ(run.errors, c.warns ? "zem-play: " + path +
                                            ": warning: the file is cut short: its header promises more audio than "
                                            "it holds (what it holds was played)\r\n"
                                      : "");
        EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-8000-1-8-U8.raw"), data, 1, 0x80));
    }
}

// Each bad file is named with what is wrong, the rest still play, and the
// exit status says that not everything played.
TEST_F(ZemPlayExe, FilesThatCannotPlayAreNamedAndTheRestPlay) {
    const Bytes data = Pattern(8000 / 10);
    const Bytes good = MakeWav({1, 1, 8000, 8, false, false}, data);
    WriteBytes(Input("good.wav"), good);
    std::ofstream(Input("notes.txt")) << "not a sound\n";
    Bytes avi = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    WriteBytes(Input("movie.avi"), avi);
    WriteBytes(Input("adpcm.wav"), MakeWav({2, 1, 8000, 4, false, false}, data));
    WriteBytes(Input("one-bit.wav"), MakeWav({1, 1, 8000, 1, false, false}, data));
    WriteBytes(Input("cut.wav"), Bytes(good.begin(), good.end() - 300));
    struct Case {
        std::string arg;
        std::string named;
        const char* says;
    };
    const Case cases[] = {
        {Input("missing.wav"), Input("missing.wav"), "No such file or directory"},
        {inputs.u8string(), inputs.u8string(), "is a directory"},
        {Input("notes.txt"), Input("notes.txt"), "not a WAV file"},
        {Input("movie.avi"), Input("movie.avi"), "not a WAV file"},
        {Input("adpcm.wav"), Input("adpcm.wav"), "a WAV format zem-play does not play (format tag 0x0002, 4 bits)"},
        {Input("one-bit.wav"), Input("one-bit.wav"), "a WAV format zem-play does not play (format tag 0x0001, 1 bit)"},
        {"-", "standard input", "on Windows sound files are read by name only"},
        {Input("cut.wav"), Input("cut.wav"), "warning: the file is cut short"},
    };
    std::vector<std::string> args;
    for (const Case& c : cases) args.push_back(c.arg);
    args.push_back(Input("good.wav"));

    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 1u);
    std::istringstream lines(run.errors);
    std::vector<std::string> errorLines;
    for (std::string line; std::getline(lines, line);) errorLines.push_back(line);
    ASSERT_EQ(errorLines.size(), std::size(cases)) << run.errors;
    for (std::size_t i = 0; i < errorLines.size(); ++i) {
        EXPECT_EQ(errorLines[i].rfind("zem-play: " + cases[i].named + ": " + cases[i].says, 0), 0u) << errorLines[i];
    }
    // The cut file plays what it holds, then the good one in the same format.
    // (Sized first: GCC 12 takes an insert into a copy of data for an
    // overflow in a Release build.)
    Bytes played(2 * data.size() - 300);
    std::copy(data.begin(), data.end() - 300, played.begin());
    std::copy(data.begin(), data.end(), played.end() - data.size());
    EXPECT_TRUE(IsPlayedWithSilenceBetween(ReadCapture("out-8000-1-8-U8.raw"), played, 1, 0x80));
}

TEST_F(ZemPlayExe, UnusableCommandLinesExitWith2BeforeAnythingPlays) {
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--frobnicate", "x.wav"},
        {"--tone", "440", "--bits", "12"},
        {"--tone", "440", "--tone", "880"},
        {"--tone", "440", "x.wav"},
        {"--raw", "--rate", "8000", "--channels", "1", "-"},
        {"--probe", "x.wav"},
        {"--library"},
        // The DLL has no choice of device.
        {"-D", "hw:0", "--tone", "440"},
    };
    for (const auto& args : commandLines) {
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 2u) << shown;
        EXPECT_EQ(run.errors.rfind("zem-play: ", 0), 0u) << shown << run.errors;
        EXPECT_EQ(Lines(run.errors), 1u) << shown << run.errors;
    }
    EXPECT_EQ(CaptureFiles(), std::vector<std::string>{});
}

TEST_F(ZemPlayExe, MissingLibraryOrFunctionsAreNamed) {
    struct Case {
        std::string library;
        std::string named;
    };
    const Case cases[] = {
        {Input("nowhere.dll"), "cannot load the zem_tamrel library " + Input("nowhere.dll")},
        {"C:\\windows\\system32\\kernel32.dll",
         std::string("zem_tamrel_init (") + zem_exports::kInitName + "), zem_tamrel_play"},
    };
    for (const Case& c : cases) {
        const RunResult run = Run({"--library", c.library, "--tone", "440"});
        EXPECT_EQ(run.status, 1u);
        EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
        EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
    }
    EXPECT_EQ(CaptureFiles(), std::vector<std::string>{});
}

// Ctrl-C reaches every process on the console; this one stays.
BOOL WINAPI IgnoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

TEST_F(ZemPlayExe, CtrlCEndsItWithStatus130) {
    // A console of its own, shared with the player, for the event to go to.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SetConsoleCtrlHandler(&IgnoreCtrlC, TRUE);
    constexpr std::uint32_t kSeconds = 20;
    WriteBytes(Input("long.wav"), MakeWav({1, 1, 8000, 8, false, false}, Pattern(8000 * kSeconds)));

    PlayerProcess player(this->player, {Input("long.wav")}, {}, inputs);
    // Playing has begun once the device has written into its capture; the
    // player catches Ctrl-C before it opens the device.
    while (CaptureFiles().empty() && player.Running()) Sleep(10);
    ASSERT_FALSE(CaptureFiles().empty()) << "it ended before playing";
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    // Half the file's length: far more than the queued audio takes.
    const RunResult run = player.Wait(kSeconds * 1000 / 2);
    EXPECT_EQ(run.status, 130u) << run.errors;
    EXPECT_EQ(run.errors, "");
    SetConsoleCtrlHandler(&IgnoreCtrlC, FALSE);
}

TEST_F(ZemPlayExe, ListDevicesSaysThereIsNoChoice) {
    const RunResult run = Run({"-L"});
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors.rfind("zem-play: --list-devices lists ALSA's PCMs; on Windows", 0), 0u) << run.errors;
    EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
}

// --help shows what this build does: no ALSA PCMs, no sound file on
// standard input; aplay's spellings of raw input are there.
TEST_F(ZemPlayExe, HelpShowsOnlyWhatTheWindowsBuildDoes) {
    const RunResult run = Run({"--help"});
    EXPECT_EQ(run.status, 0u) << run.errors;
    for (const char* absent : {"-D", "--device", "-L", "--list-devices", "ALSA", "sound file from standard input"})
        EXPECT_EQ(run.output.find(absent), std::string::npos) << absent << " in\n" << run.output;
    for (const char* present : {"-f, --format FORMAT", "-r, --rate R", "-c, --channels C", "--raw", "--probe"})
        EXPECT_NE(run.output.find(present), std::string::npos) << present << " not in\n" << run.output;
}

TEST_F(ZemPlayExe, VersionAndProbe) {
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0u) << version.errors;
    EXPECT_TRUE(
        std::regex_match(version.output, std::regex("zem-play [0-9]+\\.[0-9]+\\.[0-9]+\r\n"
                                                    "library .*\\\\zem_tamrel\\.dll: zem_player_sdk Build at .*\r\n")))
        << version.output;
    // Without the DLL, the player's version all the same, and why not the DLL's.
    const RunResult noLibrary = Run({"--version", "--library", Input("nowhere.dll")});
    EXPECT_EQ(noLibrary.status, 0u) << noLibrary.errors;
    EXPECT_EQ(noLibrary.errors, "");
    EXPECT_EQ(
        noLibrary.output.rfind(version.output.substr(0, version.output.find('\n') + 1) +
                                   "library not loaded: cannot load the zem_tamrel library " + Input("nowhere.dll"),
                               0),
        0u)
        << noLibrary.output;
    const RunResult probe = Run({"--probe"});
    EXPECT_EQ(probe.status, 0u) << probe.errors;
    EXPECT_EQ(probe.output + probe.errors, "waveout\r\n");
    EXPECT_EQ(CaptureFiles(), std::vector<std::string>{});
}

}  // namespace
