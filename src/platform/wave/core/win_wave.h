// Wave output with the Windows names, result codes and contract, played
// through the output path that output_choice.h picks.
//
// One output device: WAVE_MAPPER or device 0. Notifications go to a thread's
// message queue (CALLBACK_THREAD) or nowhere (CALLBACK_NULL). Blocks play in
// the order written; a block's MM_WOM_DONE is posted once its last frame has
// been played, and only then does the block stop counting as queued, so a
// close that succeeds never cuts audio or strands a notification.
#pragma once

#include "wave/core/wave_types.h"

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
