// Feeds sources to the library at about real time, one playback cycle per
// run of sources of the same format.
#pragma once

#include "audio_source.h"
#include "library.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// What the player says on stderr besides errors: nothing, a line for each
// conversion it makes, or those and a progress line per source.
enum class Verbosity { Quiet, Notes, NotesAndProgress };

class Player {
public:
    using Clock = std::chrono::steady_clock;

    // stop is polled between blocks.
    Player(const LibraryFunctions& library, const std::atomic<bool>& stop, Verbosity verbosity);
    ~Player();

    // Plays the source to its end (or until stop); false with error when it
    // could not be played through.
    bool Play(AudioSource& source, std::string& error);

    // Releases the library. Where the audio still queued would be cut when
    // the process exits, it waits for that audio first (unless stopped);
    // elsewhere the library plays it out at exit.
    void Finish();

private:
    bool Start(const PcmFormat& format, std::string& error);
    // Releases the library, first waiting for the queued audio if asked to
    // and not stopped.
    void Release(bool waitForQueuedAudio);
    void WaitUntilPlayed();

    const LibraryFunctions& library_;
    const std::atomic<bool>& stop_;
    Verbosity verbosity_;
    std::optional<PcmFormat> started_;
    // When the device will have played everything handed over so far.
    Clock::time_point queuedUntil_;
    std::vector<std::uint8_t> block_;
};
