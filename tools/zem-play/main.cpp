// zem-play: plays sound files, a tone or raw PCM through the zem_tamrel
// library, loaded at run time like any host loads it.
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

// The player's version is known without the library, so a library that
// cannot be loaded is part of the answer, not a failure.
int ShowVersion(const Options& options) {
    WriteText(stdout, "zem-play " ZEM_PLAY_VERSION "\n");
    LibraryFunctions library;
    std::string error;
    if (!LoadLibraryFunctions(LibraryPath(options), library, error)) {
        WriteText(stdout, "library not loaded: " + error + "\n");
    } else {
        WriteText(stdout, "library " + library.file + ": " + library.getVersion() + "\n");
    }
    return kExitOk;
}

int ListDevices() {
    std::string listing, error;
    if (!ListOutputDevices(listing, error)) {
        PrintError(error);
        return kExitFailed;
    }
    WriteText(stdout, listing);
    return kExitOk;
}

// Whether there is an output to play on, and the path the library's next
// open takes; the same words for --probe and for playing when there is none.
bool FindOutput(std::string& path, std::string& error) {
    if (OutputDeviceAvailable(error) && OutputPathName(path, error)) return true;
    error = "no audio output device: " + error;
    return false;
}

int Probe(const Options& options) {
    std::string error, path;
    if (FindOutput(path, error) && (!options.probeFormat || OutputDeviceTakes(options.format, error))) {
        if (!options.quiet) WriteText(stdout, path + "\n");
        return kExitOk;
    }
    if (!options.quiet) PrintError(error);
    return kExitFailed;
}

std::unique_ptr<AudioSource> OpenFile(const Options& options, const std::string& path, std::string& error) {
    const bool raw = options.input == InputKind::Raw;
    if (path != kStandardInputArgument)
        return raw ? OpenRawFile(path, options.Raw(), error) : OpenSoundFile(path, error);
    SetStdinBinary();
    return raw ? MakeRawStream(stdin, kStandardInputName, options.Raw()) : OpenSoundStdin(error);
}

// Named files that cannot be read are said at once and left out, so that
// they are reported as what they are, before the library or the device is
// looked at. False when one was left out.
bool DropUnreadableFiles(std::vector<std::string>& files) {
    std::vector<std::string> readable;
    for (const std::string& path : files) {
        std::string reason;
        if (path == kStandardInputArgument || IsReadableFile(path, reason)) {
            readable.push_back(path);
        } else {
            PrintError(path + ": " + reason);
        }
    }
    const bool all = readable.size() == files.size();
    files = std::move(readable);
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = ParseOptions(CommandLineArguments(argc, argv), error);
    if (!options) {
        PrintError(error + " (zem-play --help shows the usage)");
        return kExitUsage;
    }
    if (options->showHelp) {
        WriteText(stdout, UsageText());
        return kExitOk;
    }
    if (options->showVersion) return ShowVersion(*options);
    if (options->listDevices) return ListDevices();
    if (options->ReadsStandardInput() && StdinIsTerminal()) {
        PrintError("standard input is a terminal, not audio: pipe or redirect the audio into it");
        return kExitUsage;
    }
    // Before the library is loaded, which reads the choice as it opens.
    if (!options->device.empty() && !ChooseOutputDevice(options->device, error)) {
        PrintError(error);
        return kExitUsage;
    }
    if (options->probe) return Probe(*options);
    int status = DropUnreadableFiles(options->files) ? kExitOk : kExitFailed;
    if (options->input != InputKind::Tone && options->files.empty()) return status;

    // Before the device is touched: once it has been opened, Ctrl-C and
    // SIGTERM are caught.
    CatchStopRequests(g_stopRequested);
    LibraryFunctions library;
    if (!LoadLibraryFunctions(LibraryPath(*options), library, error)) {
        PrintError(error);
        return kExitFailed;
    }
    std::string path;
    if (!FindOutput(path, error)) {
        PrintError(error);
        return kExitFailed;
    }

    const Verbosity verbosity = options->quiet       ? Verbosity::Quiet
                                : StderrIsTerminal() ? Verbosity::NotesAndProgress
                                                     : Verbosity::Notes;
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
            case InputKind::Raw:
            case InputKind::Files:
                for (const std::string& path : options->files) {
                    if (g_stopRequested.load()) break;
                    std::unique_ptr<AudioSource> source = OpenFile(*options, path, error);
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
