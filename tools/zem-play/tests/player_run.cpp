/*
 * Runs the zem-play executable as a child process for the tests and gathers its exit status,
 * output, run time and peak memory, along with helpers that make input files and read back what
 * the device received. A PlayerProcess starts the child in its constructor with stdout and stderr
 * redirected, a Signal may follow, and Wait reaps the child before it reads the captured text into
 * a RunResult. The environments built here preload a library that logs PCM opens and closes, and
 * the log readers below turn that log into counts. Temporary files and child processes belong to
 * the objects that made them and go away in their destructors.
 */
#include "player_run.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/capability.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zem-play-test.XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so the pattern must be writable, and
    // path_ takes it only after that succeeded.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    // A failed removal is only printed, since a destructor must not throw.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

Environment FileDeviceEnvironment(const std::string& outputDir, const std::string& openLogPath) {
    Environment environment = OpenLogEnvironment(openLogPath);
    environment["ALSA_CONFIG_PATH"] = ZEM_ALSA_FILE_DEVICE_CONF;
    environment["ZEM_ALSA_FILE_DIR"] = outputDir;
    return environment;
}

// PlayerProcess puts these values over inherited ones of the same name, so an LD_PRELOAD or
// ASAN_OPTIONS set for the test run is replaced for the player, not extended.
Environment OpenLogEnvironment(const std::string& openLogPath) {
    return {{"LD_PRELOAD", ZEM_ALSA_OPEN_LOG_LIBRARY},
            {"ZEM_ALSA_OPEN_LOG", openLogPath},
            // The preloaded log comes before a sanitizer runtime.
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

namespace {

// Copies the file into the pipe, then ends; the reader sees the end of input
// once every writer is gone.
pid_t StartFeeder(const std::string& path, int pipeRead, int pipeWrite, std::chrono::milliseconds delay) {
    const pid_t feeder = fork();
    if (feeder == 0) {
        // While the feeder held a read end of its own, its writes would block on a full pipe after
        // the player had gone. With this end closed they fail or raise SIGPIPE, and the feeder
        // ends.
        close(pipeRead);
        if (delay.count() > 0) usleep(static_cast<useconds_t>(delay.count() * 1000));
        const int input = open(path.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; (n = read(input, buffer, sizeof(buffer))) > 0;) {
            // A write to a pipe may take fewer bytes than it was given, so the rest is offered
            // again from where it stopped.
            for (ssize_t done = 0; done < n;) {
                const ssize_t written = write(pipeWrite, buffer + done, static_cast<std::size_t>(n - done));
                if (written <= 0) _exit(1);
                done += written;
            }
        }
        // Leaves without the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(0);
    }
    return feeder;
}

}  // namespace

PlayerProcess::PlayerProcess(const std::vector<std::string>& args, const Environment& extra,
                             const std::string& stdinPath, Stderr stderrTo, Stdin stdinAs) {
    // Output is captured in files rather than pipes, so the player cannot block on a reader that
    // is only waiting for it to end.
    char errorsTemplate[] = "/tmp/zem-play-stderr.XXXXXX";
    int errorsFd = mkstemp(errorsTemplate);
    if (errorsFd < 0) throw std::runtime_error("mkstemp failed");
    errorsPath_ = errorsTemplate;
    char outputTemplate[] = "/tmp/zem-play-stdout.XXXXXX";
    const int outputFd = mkstemp(outputTemplate);
    if (outputFd < 0) throw std::runtime_error("mkstemp failed");
    outputPath_ = outputTemplate;
    int stdinPipe[2] = {-1, -1};
    const bool piped = stdinAs == Stdin::Pipe || stdinAs == Stdin::LatePipe;
    if (piped && pipe(stdinPipe) != 0) throw std::runtime_error("pipe failed");
    int stdinTerminal = -1;
    // The test keeps its side open until the destructor, because closing it would hang up the
    // terminal the player reads from.
    if (stdinAs == Stdin::Terminal && openpty(&stdinTerminal_, &stdinTerminal, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    if (stderrTo == Stderr::Terminal) {
        // Only the descriptor is replaced by the terminal. The file stays under errorsPath_, and
        // Wait fills it later with what the terminal received.
        close(errorsFd);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = kTerminalColumns;
        if (openpty(&terminal_, &errorsFd, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    }

    std::vector<std::string> argStrings{ZEM_PLAY_EXECUTABLE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Going through a map lets an extra entry replace an inherited one instead of appearing twice.
    // The split is at the first equals sign, so A=b=c gives the name A and the value b=c. Extra
    // can override a variable but not unset it.
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) environment[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

    // These pointers lead into argStrings and envStrings, so neither vector may change from here
    // until the exec. Both lists end in a null pointer, as execve requires.
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        if (piped) {
            dup2(stdinPipe[0], STDIN_FILENO);
            close(stdinPipe[0]);
            // The player must not keep a write end of its own input pipe, or it would never see
            // the end of input.
            close(stdinPipe[1]);
        } else if (stdinAs == Stdin::Terminal) {
            dup2(stdinTerminal, STDIN_FILENO);
        } else {
            dup2(open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY), STDIN_FILENO);
        }
        dup2(outputFd, STDOUT_FILENO);
        dup2(errorsFd, STDERR_FILENO);
        // Without root's override of file permissions, which it would have
        // after the exec: a file the test makes unreadable is unreadable
        // (where the drop is not allowed, the test that needs it fails).
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when the exec fails, and Wait then reports status 127.
        _exit(127);
    }
    if (piped) {
        const auto delay = stdinAs == Stdin::LatePipe ? kLatePipeDelay : std::chrono::milliseconds(0);
        feeder_ = StartFeeder(stdinPath, stdinPipe[0], stdinPipe[1], delay);
        // The feeder now holds the only write end that should remain. An end left open here would
        // keep the player waiting for more input after the feeder has finished.
        close(stdinPipe[0]);
        close(stdinPipe[1]);
    }
    if (stdinTerminal >= 0) close(stdinTerminal);
    close(outputFd);
    close(errorsFd);
}

PlayerProcess::~PlayerProcess() {
    for (const pid_t child : {pid_, feeder_}) {
        // Wait sets both ids to -1 once it has reaped them, so this acts only on children still
        // owned, for example when a test leaves early.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    if (terminal_ >= 0) close(terminal_);
    if (stdinTerminal_ >= 0) close(stdinTerminal_);
    unlink(errorsPath_.c_str());
    unlink(outputPath_.c_str());
}

// Call it only before Wait has returned: pid_ is -1 afterwards, and kill takes -1 to mean every
// process the caller may signal.
void PlayerProcess::Signal(int signal) { kill(pid_, signal); }

// The timeout runs from the start of the player, not from this call: after a one-second sleep in
// the test, a limit of 30 s leaves 29 s. Polling with wait4 allows the limit to be checked and
// also yields the resource usage of this one child.
RunResult PlayerProcess::Wait(std::chrono::seconds timeout) {
    RunResult result;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() - started_ > timeout) {
            ADD_FAILURE() << "zem-play did not end within " << timeout.count() << " s";
            // The loop goes on after the kill, so that the next rounds reap the child and fill
            // status and usage.
            kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (terminal_ >= 0) {
        // What the player wrote is still buffered on the terminal.
        std::string shown;
        char buffer[4096];
        for (ssize_t n; (n = read(terminal_, buffer, sizeof(buffer))) > 0;) shown.append(buffer, n);
        close(terminal_);
        terminal_ = -1;
        // Stored in the stderr file, so the reading below is the same for a file and a terminal.
        WriteBytes(errorsPath_, std::vector<std::uint8_t>(shown.begin(), shown.end()));
    }
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    result.peakRssKb = usage.ru_maxrss;
    // A player that handles SIGINT and exits with 130 gives 130, while one ended by a signal, such
    // as the SIGKILL above, gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (feeder_ > 0) {
        // It ends once the player has read everything or has exited.
        waitpid(feeder_, nullptr, 0);
        feeder_ = -1;
    }
    const std::vector<std::uint8_t> errors = ReadBytes(errorsPath_);
    result.errors.assign(errors.begin(), errors.end());
    const std::vector<std::uint8_t> output = ReadBytes(outputPath_);
    result.output.assign(output.begin(), output.end());
    return result;
}

RunResult RunPlayer(const std::vector<std::string>& args, const Environment& extra, const std::string& stdinPath,
                    Stderr stderrTo, Stdin stdinAs) {
    // The temporary lives until the end of this statement, so its files are deleted only after
    // Wait has read them.
    return PlayerProcess(args, extra, stdinPath, stderrTo, stdinAs).Wait();
}

// A file that cannot be opened reads as empty, with no error.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FileNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(listing);
    }
    // readdir gives no particular order, and sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

int PcmsLeftOpen(const std::string& openLogPath) {
    std::ifstream log(openLogPath);
    int open = 0;
    // The lines open, open, close 4800 give 1 + 1 - 1 = 1. Other lines count as 0, and so does a
    // log that does not exist.
    for (std::string line; std::getline(log, line);) open += line == "open" ? 1 : line.rfind("close ", 0) == 0 ? -1 : 0;
    return open;
}

std::vector<unsigned long long> FramesWrittenByClosedPcms(const std::string& openLogPath) {
    std::ifstream log(openLogPath);
    std::vector<unsigned long long> frames;
    for (std::string line; std::getline(log, line);) {
        // The count starts after the six characters of the prefix, so close 4800 yields 4800.
        // stoull throws if no number follows.
        if (line.rfind("close ", 0) == 0) frames.push_back(std::stoull(line.substr(6)));
    }
    return frames;
}

void WriteSoundFile(const std::string& path, int format, int channels, int rate,
                    const std::vector<std::int32_t>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // A frame is one sample per channel: 96000 samples in 2 channels make 48000 frames. Samples
    // that do not fill a last frame are not written.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    EXPECT_EQ(sf_writef_int(file, samples.data(), frames), frames);
    sf_close(file);
}

std::vector<std::int32_t> TestSamples(std::size_t count, int bits) {
    std::vector<std::int32_t> samples(count);
    // The fixed seed gives the same sequence in each run, so a test can call this again to get the
    // values it expects.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t value = state;
        if (i % 97 == 0) value = 0x80000000u;  // most negative
        // Index 0 is a multiple of both 97 and 89, and this later assignment wins there, so the
        // first most negative value comes at index 97.
        if (i % 89 == 0) value = 0x7FFFFFFFu;  // most positive
        // Only the top bits of a narrower sample exist in the file.
        samples[i] = static_cast<std::int32_t>(value & ~((bits == 32 ? 0u : (1u << (32 - bits))) - 1u));
    }
    return samples;
}

std::vector<std::int32_t> DecodeDeviceSamples(const std::vector<std::uint8_t>& bytes, const std::string& format) {
    std::vector<std::int32_t> samples;
    if (format == "U8") {
        // U8 is unsigned with silence at 128, so bytes 0, 128 and 255 become -128, 0 and 127.
        for (std::uint8_t byte : bytes) samples.push_back(static_cast<std::int32_t>(byte) - 128);
    } else if (format == "S16_LE") {
        // Low byte first: 00 80 makes 0x8000, which the 16-bit cast turns into -32768. The bound
        // drops an incomplete sample at the end, as in the wider formats below.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    } else if (format == "S24_3LE") {
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
            // The three bytes go into the top of the word so that the sign bit lands in bit 31,
            // and the shift back by 8 extends it: FF FF FF becomes 0xFFFFFF00 and then -1.
            const std::uint32_t value =
                bytes[i] << 8 | bytes[i + 1] << 16 | static_cast<std::uint32_t>(bytes[i + 2]) << 24;
            samples.push_back(static_cast<std::int32_t>(value) >> 8);
        }
    } else if (format == "S32_LE") {
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            samples.push_back(static_cast<std::int32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                                        static_cast<std::uint32_t>(bytes[i + 3]) << 24));
    } else {
        ADD_FAILURE() << "unknown device format " << format;
    }
    return samples;
}

std::string PlayerOutputPath(const Environment& extra) {
    const RunResult probe = RunPlayer({"--probe"}, extra);
    // Only a successful probe whose output ends in a newline counts, and that newline is cut off,
    // so "alsa\n" gives "alsa".
    if (probe.status != 0 || probe.output.empty() || probe.output.back() != '\n') return {};
    return probe.output.substr(0, probe.output.size() - 1);
}
