// Runs zem-play as a user would and collects what the user sees, plus the
// test data it plays.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string errors;  // what it wrote on stderr
    std::string output;  // what it wrote on stdout
    double wallSeconds = 0;
    long peakRssKb = 0;
};

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using Environment = std::map<std::string, std::string>;

// Environment that sends ALSA's default PCM into raw files in outputDir,
// named out-RATE-CHANNELS-BITS-FORMAT.raw (the build's file device), and
// logs opens and closes of PCMs to openLogPath.
Environment FileDeviceEnvironment(const std::string& outputDir, const std::string& openLogPath);

// The environment for logging opens and closes only.
Environment OpenLogEnvironment(const std::string& openLogPath);

// stderr to a file, or to a terminal of kTerminalColumns columns.
enum class Stderr { File, Terminal };
inline constexpr unsigned short kTerminalColumns = 80;
// Standard input opened as the file itself, its bytes through a pipe (at
// once, or only after kLatePipeDelay, as from a program that takes that
// long to start), or a terminal (the file is not used).
enum class Stdin { File, Pipe, LatePipe, Terminal };
constexpr std::chrono::milliseconds kLatePipeDelay{500};

// Starts zem-play with args and extra environment; stdin comes from
// stdinPath ("" for /dev/null), stderr goes to a file or a terminal. Run by
// root, it runs without root's override of file permissions.
class PlayerProcess {
public:
    PlayerProcess(const std::vector<std::string>& args, const Environment& extra, const std::string& stdinPath = "",
                  Stderr stderrTo = Stderr::File, Stdin stdinAs = Stdin::File);
    ~PlayerProcess();
    void Signal(int signal);
    // Waits at most timeout, then kills it.
    RunResult Wait(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    pid_t feeder_ = -1;  // cat, writing stdinPath into the pipe
    std::string errorsPath_;
    std::string outputPath_;
    int terminal_ = -1;       // our side of the terminal, when stderr is one
    int stdinTerminal_ = -1;  // our side of the terminal, when stdin is one
    std::chrono::steady_clock::time_point started_;
};

RunResult RunPlayer(const std::vector<std::string>& args, const Environment& extra, const std::string& stdinPath = "",
                    Stderr stderrTo = Stderr::File, Stdin stdinAs = Stdin::File);

// The output path zem-play --probe names in that environment ("alsa",
// "pulseaudio", "pipewire"), empty when it finds no output.
std::string PlayerOutputPath(const Environment& extra);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Names of the files in dir, sorted.
std::vector<std::string> FileNames(const std::string& dir);

// How many PCMs the log shows opened and not closed again.
int PcmsLeftOpen(const std::string& openLogPath);

// The frames each PCM the log shows closed took through snd_pcm_writei, in
// the order of the closes.
std::vector<unsigned long long> FramesWrittenByClosedPcms(const std::string& openLogPath);

// Writes frames of samples (full-scale 32-bit values) with libsndfile.
void WriteSoundFile(const std::string& path, int format, int channels, int rate,
                    const std::vector<std::int32_t>& samples);

// Deterministic samples that use every bit of a bits-wide sample, including
// both extremes, given as full-scale 32-bit values.
std::vector<std::int32_t> TestSamples(std::size_t count, int bits);

// Samples of a raw device file in the given ALSA format name (U8, S16_LE,
// S24_3LE, S32_LE), as values of that width.
std::vector<std::int32_t> DecodeDeviceSamples(const std::vector<std::uint8_t>& bytes, const std::string& format);
