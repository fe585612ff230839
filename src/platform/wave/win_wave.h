// Wave output with the Windows names, result codes and contract, played
// through ALSA's "default" PCM.
//
// One output device: WAVE_MAPPER or device 0. Notifications go to a thread's
// message queue (CALLBACK_THREAD) or nowhere (CALLBACK_NULL). Blocks play in
// the order written; a block's MM_WOM_DONE is posted once its last frame has
// been played, and only then does the block stop counting as queued, so a
// close that succeeds never cuts audio or strands a notification.
#pragma once

#include "win_types.h"

using MMRESULT = UINT;
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// A block. The two fields Windows reserves for the driver carry the ALSA
// layer's bookkeeping, so a queued block costs no allocation of its own:
// - lpNext chains the block in its device's queue, from its write until its
//   notification is posted (block_queue.h);
// - reserved holds, while the block is in flight and once it was handed
//   over whole to the PCM writer, the stream frame its last frame ends at;
//   once played, when that frame played, in steady-clock nanoseconds (0 when
//   the device failed), which the notification benchmark reads.
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_THREAD = 0x00020000;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT MAXERRORLENGTH = 256;

extern "C" {

// With WAVE_FORMAT_QUERY: 0 when the format is well formed and the default
// device accepts it, WAVERR_BADFORMAT when not, MMSYSERR_NODRIVER when the
// default device cannot be opened. The PCM the query opened is kept only for
// the calling thread's very next wave call: an open of the same format sets
// it up instead of opening another; any other call, or the thread's end,
// closes it. Otherwise opens the device, stores its handle and posts
// MM_WOM_OPEN to the callback thread.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);

// WAVERR_STILLPLAYING while any block is queued (the device stays usable);
// otherwise closes, posts MM_WOM_CLOSE and the handle is dead.
MMRESULT waveOutClose(HWAVEOUT device);

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);

// WAVERR_STILLPLAYING while the block is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);

// Queues a prepared block behind the others and returns at once.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);

// Writes a terminated text of at most size characters for result.
MMRESULT waveOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size);

// 1 when ALSA's default PCM can be opened for playback, else 0.
UINT waveOutGetNumDevs();

}  // extern "C"
