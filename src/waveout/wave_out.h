// CWaveOut: plays blocks of PCM audio on the platform's wave output device,
// which is opened on a worker thread of its own that receives the device's
// notifications and frees the blocks once they have been played.
#pragma once

#include "platform.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CWaveOut {
public:
    CWaveOut();
    virtual ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Device side. Open and OnBlockDone run on the worker; Play and Close on
    // the host's thread. All but OnBlockDone and GetErrorText return TRUE
    // for success and FALSE for failure.
    WAVEFORMATEX BuildPcmFormat() const;
    BOOL Open();
    BOOL Close();
    BOOL Play(const BYTE* data, DWORD length);
    void OnBlockDone(HWAVEOUT device, WAVEHDR* header);
    const char* GetErrorText();

    // Worker side, called on the host's thread (ThreadProc is the worker).
    BOOL StartThread(DWORD channels, DWORD samplesPerSec, DWORD bitsPerSample);
    BOOL StartThread();
    static DWORD WINAPI ThreadProc(LPVOID instance);
    BOOL StopThread();
    BOOL Release();

    // StopThread polls the worker this many times, pausing this long after
    // each poll, before it forces the worker to end.
    static constexpr int kStopPolls = 50;
    static constexpr DWORD kStopPauseMs = 10;

    DWORD m_nChannels;
    DWORD m_nSamplesPerSec;
    DWORD m_nBitsPerSample;
    MMRESULT m_mmResult;
    HWAVEOUT m_hWaveOut;
    HANDLE m_hThread;
    DWORD m_dwThreadId;
    BOOL m_bThreadStarted;
    // Hands the open device from the worker to the host's thread: stored
    // with release ordering after m_hWaveOut, read with acquire ordering.
    std::atomic<BOOL> m_bDeviceOpen;
    char m_szErrorText[1000];

private:
    void SignalOpenAttempted();
    void WaitForOpenAttempt();

    // Lets StartThread return only once the worker has read the format and
    // tried to open the device, so the host's first blocks are not dropped.
    std::mutex m_openAttemptMutex;
    std::condition_variable m_openAttemptDone;
    bool m_bOpenAttempted;
};
