// zem-play: plays sound files, a tone or raw PCM from standard input through
// the zem_tamrel library, loaded at run time like any host loads it.
#include "audio_source.h"
#include "library.h"
#include "options.h"
#include "output_device.h"
#include "player.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

std::atomic<bool> g_stopRequested{false};

extern "C" void OnInterrupt(int) {
    // A second Ctrl-C does not wait for the queued audio.
    if (g_stopRequested.exchange(true)) std::_Exit(kExitInterrupted);
}

void CatchInterrupt() {
#ifdef _WIN32
    std::signal(SIGINT, OnInterrupt);
#else
    // Without SA_RESTART, so a read from a quiet pipe returns on Ctrl-C.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void SetStdinBinary() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

void PrintError(const std::string& message) { std::fprintf(stderr, "zem-play: %s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, error);
    if (!options) {
        PrintError(error + " (zem-play --help shows the usage)");
        return kExitUsage;
    }
    if (options->showHelp) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    LibraryFunctions library;
    const std::string libraryPath = options->libraryPath.empty() ? DefaultLibraryPath() : options->libraryPath;
    if (!LoadLibraryFunctions(libraryPath, library, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (options->showVersion) {
        std::printf("%s\n", library.getVersion());
        return 0;
    }
    if (!OutputDeviceAvailable(error)) {
        PrintError("no audio output device: " + error);
        return kExitFailed;
    }

    CatchInterrupt();
    const bool showProgress = !options->quiet && StderrIsTerminal();
    int status = 0;
    {
        Player player(library, g_stopRequested, showProgress);
        auto play = [&](AudioSource& source) {
            if (!player.Play(source, error)) {
                PrintError(source.Name() + ": " + error);
                status = kExitFailed;
            }
        };
        switch (options->input) {
            case InputKind::Tone:
                play(*MakeTone(options->toneHz, options->toneSeconds, options->format));
                break;
            case InputKind::RawStdin:
                SetStdinBinary();
                play(*MakeRawStream(stdin, "standard input", options->format));
                break;
            case InputKind::Files:
                for (const std::string& path : options->files) {
                    if (g_stopRequested.load()) break;
                    std::unique_ptr<AudioSource> source = OpenSoundFile(path, error);
                    if (!source) {
                        PrintError(path + ": " + error);
                        status = kExitFailed;
                        continue;
                    }
                    play(*source);
                }
                break;
        }
        player.Finish();
    }
    return g_stopRequested.load() ? kExitInterrupted : status;
}
