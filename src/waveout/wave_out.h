// CWaveOut: plays blocks of PCM audio on the platform's wave output device,
// which is opened on a worker thread of its own that receives the device's
// notifications and frees the blocks once they have been played.
#pragma once

#include "platform.h"

#include <atomic>

namespace zem_test {
class WaveOutPeer;
}

class CWaveOut {
public:
    CWaveOut();
    virtual ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Device side. Open, Close and Play return TRUE for success and FALSE
    // for failure.
    WAVEFORMATEX BuildPcmFormat() const;                 // host (StartThread) or a direct caller
    BOOL Open();                                         // worker, or a direct caller
    BOOL Close();                                        // host
    BOOL Play(const BYTE* data, DWORD length);           // host
    void OnBlockDone(HWAVEOUT device, WAVEHDR* header);  // worker
    const char* GetErrorText();                          // a direct caller

    // Worker side. StartThread is TRUE when it started a worker, StopThread
    // when one had been started; Release is always TRUE.
    BOOL StartThread(DWORD channels, DWORD samplesPerSec, DWORD bitsPerSample);  // host
    BOOL StartThread();                                                          // host
    static DWORD WINAPI ThreadProc(LPVOID instance);                             // worker
    BOOL StopThread();                                                           // host
    BOOL Release();                                                              // host

    // StopThread polls the worker this many times, pausing this long after
    // each poll, before it forces the worker to end.
    static constexpr int kStopPolls = 50;
    static constexpr DWORD kStopPauseMs = 10;
    // Longest wait of StartThread for the worker's open attempt, so that an
    // open that hangs does not hang the host.
    static constexpr DWORD kOpenAttemptWaitMs = 500;

private:
    // The engine's tests reach the fields through it alone
    // (tests/support/fixtures/wave_out_peer.h).
    friend class zem_test::WaveOutPeer;

    BOOL OpenWithFormat(const WAVEFORMATEX& format);  // worker, or Open's caller
    BOOL CloseWaveDevice();                           // host
    BOOL CloseDeviceLeftOpen();                       // host

    // The format StartThread was given last, kept for the next open of the
    // device, also while a worker runs. The host's: the worker opens with
    // m_workerFormat, built from them; a direct caller of Open reads them.
    DWORD m_nChannels;
    DWORD m_nSamplesPerSec;
    DWORD m_nBitsPerSample;
    // The latest device call's result, which GetErrorText puts into words.
    // Written by whichever thread made the call: the worker in Open, the
    // host in Close, Play and Release.
    MMRESULT m_mmResult;
    // The open device, null when none. Stored by the worker's open before it
    // publishes m_bDeviceOpen; cleared by the host's close after that.
    HWAVEOUT m_hWaveOut;
    // The worker, for the stop's polls and its forced end; null when none.
    // The host's (StartThread, StopThread).
    HANDLE m_hThread;
    // The worker's identifier, which names its message queue: the device's
    // notifications and the quit request go there. Stored by CreateThread
    // on the host before the worker runs; the worker reads it once, for its
    // open.
    DWORD m_dwThreadId;
    // A worker has been started and not yet stopped, so init starts one at
    // a time. The host's.
    BOOL m_bThreadStarted;
    // Hands the open device from the worker to the host: stored with
    // release ordering after m_hWaveOut and m_mmResult, read with acquire
    // ordering.
    std::atomic<BOOL> m_bDeviceOpen;
    // GetErrorText's text of m_mmResult, in the service's 8-bit form; its
    // caller's.
    char m_szErrorText[1000];

    // The format the worker opens the device with, so it reads the values
    // of one StartThread call, never a mixture of two: built by the host in
    // StartThread() before it creates the worker, and not written again
    // while a worker is started.
    WAVEFORMATEX m_workerFormat;
    // The format of the open device, so that an init that finds a device
    // left open can tell whether its blocks may go on to it
    // (CloseDeviceLeftOpen): written by the worker's open before it
    // publishes m_bDeviceOpen, read by the host once it has seen the flag.
    WAVEFORMATEX m_openFormat;
    // Set by the worker once it has tried to open the device; StartThread
    // waits for it. An event rather than a lock, because a forced end can
    // stop the worker anywhere. Created by the host's first StartThread,
    // reset by each, and kept for the life of the process, so a worker
    // still in a slow open at exit signals nothing that static destruction
    // has torn down.
    HANDLE m_hOpenAttempted;
};
