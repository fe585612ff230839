// zem_tamrel: plays raw PCM audio on the system's default output device.
//
// Calling order: zem_tamrel_init once, zem_tamrel_play for each piece of
// audio, then zem_tamrel_release; the cycle may then start again with the
// same or another format. One cycle runs at a time for the whole process.
// The host serializes its calls to init, play and release (no two at the
// same time, from whichever threads); zem_tamrel_get_version may be called
// from any thread at any time. No function throws, prints or logs.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  if defined(ZEM_TAMREL_BUILDING)
// The DLL's .def file exports the functions under the names MSVC hosts
// use; dllexport would add the GCC-mangled names as well.
#    define ZEM_TAMREL_API
#  else
#    define ZEM_TAMREL_API __declspec(dllimport)
#  endif
#else
#  define ZEM_TAMREL_API __attribute__((visibility("default")))
#endif

// Starts playback: a worker thread opens the output device for interleaved
// PCM of this many channels, sample frames per second and bits per sample
// (8 unsigned, or 16, 24 packed in 3 bytes, 32 signed little-endian).
// Returns 0 once the worker has been started and has tried to open the
// device (or after 500 ms, if the open takes longer: blocks pushed before
// it ends are dropped), -1 when a cycle is already started (also one whose
// device refused the format) or the thread cannot be created. A refused format is not
// reported: the cycle then plays nothing until zem_tamrel_release. A device
// that the last release left open is closed first if its audio has played;
// while it still plays, init returns -1 for another format and 0 for its
// own, whose blocks then go on to that device.
ZEM_TAMREL_API std::int32_t zem_tamrel_init(std::uint32_t channels, std::uint32_t samplesPerSec,
                                            std::uint32_t bitsPerSample);

// Copies length bytes of audio from data and queues them behind the earlier
// blocks; returns without waiting for playback, and data may be reused at
// once. Dropped silently while no device is open. Only the low 32 bits of
// length are used. A null data with a nonzero length is dropped.
ZEM_TAMREL_API void zem_tamrel_play(const std::uint8_t* data, std::uint64_t length);

// Closes the device and stops the worker, within 1.2 s at worst. While
// audio is still queued the device refuses to close: it stays open and keeps
// taking blocks, and the blocks queued then are never freed. To close
// cleanly, wait for the queued audio's duration plus the device's latency
// (about 100 ms on Linux) before calling release; a later release, or the
// next init, retries the close. On Linux a process that exits normally
// first lets its devices play out what they hold (at most 1 s after the
// device last took a frame, 3 s for a stream not yet started); on Windows
// the system cuts it.
ZEM_TAMREL_API void zem_tamrel_release();

// The build's version text, "zem_player_sdk Build at HH:MM:SS Mmm DD YYYY".
// The pointer stays valid and the text unchanged while the library is loaded.
ZEM_TAMREL_API const char* zem_tamrel_get_version();
