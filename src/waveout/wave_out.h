// CWaveOut: plays blocks of PCM audio on the platform's wave output device,
// which is opened on a worker thread of its own that receives the device's
// notifications and frees the blocks once they have been played.
#pragma once

#include "platform.h"

#include <atomic>

class CWaveOut {
public:
    CWaveOut();
    virtual ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Device side. All but OnBlockDone and GetErrorText return TRUE for
    // success and FALSE for failure.
    WAVEFORMATEX BuildPcmFormat() const;                 // host (StartThread) or a direct caller
    BOOL Open();                                         // worker, or a direct caller
    BOOL Close();                                        // host
    BOOL Play(const BYTE* data, DWORD length);           // host
    void OnBlockDone(HWAVEOUT device, WAVEHDR* header);  // worker
    const char* GetErrorText();                          // a direct caller

    // Worker side.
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

    // Written by StartThread (host), read by the worker once through
    // m_workerFormat.
    DWORD m_nChannels;
    DWORD m_nSamplesPerSec;
    DWORD m_nBitsPerSample;
    // Written by whichever thread made the latest device call: the worker in
    // Open, the host in Close, Play and Release.
    MMRESULT m_mmResult;
    // Written by the worker's open before it publishes m_bDeviceOpen; by the
    // host's close after that.
    HWAVEOUT m_hWaveOut;
    // Host only (StartThread, StopThread).
    HANDLE m_hThread;
    DWORD m_dwThreadId;
    BOOL m_bThreadStarted;
    // Hands the open device from the worker to the host's thread: stored
    // with release ordering after m_hWaveOut, read with acquire ordering.
    std::atomic<BOOL> m_bDeviceOpen;
    char m_szErrorText[1000];

    // The format the worker opens the device with: built by StartThread()
    // before it creates the worker and not written again while a worker is
    // started, so the worker reads the values of one call.
    WAVEFORMATEX m_workerFormat;
    // The format of the open device: written by Open before it publishes
    // m_bDeviceOpen, read by the host once it has seen the flag set.
    WAVEFORMATEX m_openFormat;
    // Set by the worker once it has tried to open the device; StartThread
    // waits for it. An event rather than a lock, because a forced end can
    // stop the worker anywhere. Created by the first StartThread and kept
    // for the life of the process, so a worker still in a slow open at exit
    // signals nothing that static destruction has torn down.
    HANDLE m_hOpenAttempted;

private:
    BOOL OpenWithFormat(const WAVEFORMATEX& format);  // worker, or Open's caller
    BOOL CloseWaveDevice();                           // host
    BOOL CloseDeviceLeftOpen();                       // host
};
