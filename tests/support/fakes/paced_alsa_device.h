// Makes ALSA's file device (alsa_file_device.h), which takes every frame at
// once, play in real time, through the wave layer's table of libasound
// calls: it takes frames only while its buffer has room, plays them at the
// stream's rate once started, and its drain waits until they have played.
// The bytes still reach the file as the file device writes them. A stream
// can be held back before it plays (as an idle sound server holds a new
// one), stall for good once it has played some frames (a server that was
// stopped), or fail (a device that went away).
//
// For test processes that link the wave layer statically; not thread-safe
// to install while a device is open.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>

namespace zem_test {

struct PacedDeviceSettings {
    unsigned rate = 44100;                           // frames played per second
    std::chrono::milliseconds holdBeforePlaying{0};  // after the start, before the first frame plays
    std::uint64_t stallAfterFrames = 0;              // stops playing for good after this many; 0: never
    std::uint64_t failAfterFrames = 0;               // every call fails with -ENODEV after this many taken; 0: never
    std::chrono::milliseconds openDelay{0};          // each open takes this long
};

// Puts the paced device in the table of libasound calls.
void InstallPacedDevice(const PacedDeviceSettings& settings);

// Frames the paced stream has played since it was set up.
std::uint64_t PacedFramesPlayed();

// The settings from the environment: ZEM_PACED_RATE, ZEM_PACED_HOLD_MS,
// ZEM_PACED_STALL_AFTER_FRAMES, ZEM_PACED_FAIL_AFTER_FRAMES,
// ZEM_PACED_OPEN_DELAY_MS (unset: the defaults above).
PacedDeviceSettings PacedDeviceSettingsFromEnvironment();

}  // namespace zem_test
