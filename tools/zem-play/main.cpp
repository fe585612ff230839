// zem-play: plays sound files, a tone or raw PCM from standard input through
// the zem_tamrel library, loaded at run time like any host loads it.
#include "audio_source.h"
#include "console.h"
#include "exit_status.h"
#include "library.h"
#include "options.h"
#include "output_device.h"
#include "player.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::atomic<bool> g_stopRequested{false};

void PrintError(const std::string& message) { WriteText(stderr, "zem-play: " + message + "\n"); }

std::string LibraryPath(const Options& options) {
    return options.libraryPath.empty() ? DefaultLibraryPath() : options.libraryPath;
}

int ShowVersion(const Options& options) {
    WriteText(stdout, "zem-play " ZEM_PLAY_VERSION "\n");
    LibraryFunctions library;
    std::string error;
    const std::string path = LibraryPath(options);
    if (!LoadLibraryFunctions(path, library, error)) {
        PrintError(error);
        return kExitFailed;
    }
    WriteText(stdout, "library " + library.file + ": " + library.getVersion() + "\n");
    return kExitOk;
}

std::unique_ptr<AudioSource> OpenFile(const std::string& path, std::string& error) {
    if (path != kStandardInputArgument) return OpenSoundFile(path, error);
    SetStdinBinary();
    return OpenSoundStdin(error);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = ParseOptions(CommandLineArguments(argc, argv), error);
    if (!options) {
        PrintError(error + " (zem-play --help shows the usage)");
        return kExitUsage;
    }
    if (options->showHelp) {
        WriteText(stdout, kUsage);
        return kExitOk;
    }
    if (options->showVersion) return ShowVersion(*options);
    if (options->ReadsStandardInput() && StdinIsTerminal()) {
        PrintError("standard input is a terminal, not audio: pipe or redirect the audio into it");
        return kExitUsage;
    }
    if (options->probe) {
        if (OutputDeviceAvailable(error)) return kExitOk;
        if (!options->quiet) PrintError("no audio output device: " + error);
        return kExitFailed;
    }

    // Before the device is touched: once it has been opened, Ctrl-C and
    // SIGTERM are caught.
    CatchStopRequests(g_stopRequested);
    LibraryFunctions library;
    if (!LoadLibraryFunctions(LibraryPath(*options), library, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (!OutputDeviceAvailable(error)) {
        PrintError("no audio output device: " + error);
        return kExitFailed;
    }

    const Verbosity verbosity = options->quiet       ? Verbosity::Quiet
                                : StderrIsTerminal() ? Verbosity::NotesAndProgress
                                                     : Verbosity::Notes;
    int status = kExitOk;
    {
        Player player(library, g_stopRequested, verbosity);
        auto play = [&](AudioSource& source) {
            if (!player.Play(source, error)) {
                PrintError(source.Name() + ": " + error);
                status = kExitFailed;
            }
        };
        switch (options->input) {
            case InputKind::Tone: play(*MakeTone(options->toneHz, options->toneSeconds, options->format)); break;
            case InputKind::RawStdin:
                SetStdinBinary();
                play(*MakeRawStream(stdin, kStandardInputName, options->format));
                break;
            case InputKind::Files:
                for (const std::string& path : options->files) {
                    if (g_stopRequested.load()) break;
                    std::unique_ptr<AudioSource> source = OpenFile(path, error);
                    if (!source) {
                        PrintError((path == kStandardInputArgument ? kStandardInputName : path) + ": " + error);
                        status = kExitFailed;
                        continue;
                    }
                    play(*source);
                }
                break;
        }
        player.Finish();
    }
    if (g_stopRequested.load()) {
        // At once: the library would otherwise play out the queued audio
        // while the process exits.
        std::fflush(nullptr);
        std::_Exit(StopExitStatus());
    }
    return status;
}
