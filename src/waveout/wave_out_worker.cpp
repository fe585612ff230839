// CWaveOut's worker: the thread that opens the device and frees the blocks
// the device reports done, with its start, its bounded stop and Release.
#include "wave_out.h"

#include <chrono>

namespace {
constexpr DWORD kExitOpenFailed = 0xFFFFFFFF;
}

BOOL CWaveOut::StartThread(DWORD channels, DWORD samplesPerSec, DWORD bitsPerSample) {
    // Stored also when a worker runs: the next open of the device uses it.
    m_nChannels = channels;
    m_nSamplesPerSec = samplesPerSec;
    m_nBitsPerSample = bitsPerSample;
    return StartThread();
}

BOOL CWaveOut::StartThread() {
    if (m_bThreadStarted) return FALSE;
    {
        std::lock_guard<std::mutex> lock(m_openAttemptMutex);
        m_bOpenAttempted = false;
    }
    m_hThread = CreateThread(nullptr, 0, &CWaveOut::ThreadProc, this, 0, &m_dwThreadId);
    if (m_hThread == nullptr) return FALSE;
    m_bThreadStarted = TRUE;
    WaitForOpenAttempt();
    return TRUE;
}

void CWaveOut::SignalOpenAttempted() {
    std::lock_guard<std::mutex> lock(m_openAttemptMutex);
    m_bOpenAttempted = true;
    m_openAttemptDone.notify_all();
}

// Bounded like StopThread: an open that hangs does not hang the host.
void CWaveOut::WaitForOpenAttempt() {
    std::unique_lock<std::mutex> lock(m_openAttemptMutex);
    m_openAttemptDone.wait_for(lock, std::chrono::milliseconds(kStopPolls * kStopPauseMs),
                               [this] { return m_bOpenAttempted; });
}

// Runs on the worker. Keeps no object with a destructor across its platform
// calls, so a forced end can leave it at any of them.
DWORD WINAPI CWaveOut::ThreadProc(LPVOID instance) {
    CWaveOut* self = static_cast<CWaveOut*>(instance);
    MSG message;
    // Make sure the queue exists before the device can post to it.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);

    const BOOL opened = self->Open();
    self->SignalOpenAttempted();
    if (!opened) return kExitOpenFailed;

    // From here on the worker touches no field of the object.
    while (GetMessageA(&message, nullptr, 0, 0) != 0) {
        if (message.message == MM_WOM_DONE) {
            self->OnBlockDone(reinterpret_cast<HWAVEOUT>(message.wParam),
                              reinterpret_cast<WAVEHDR*>(message.lParam));
        }
    }
    return static_cast<DWORD>(message.wParam);
}

BOOL CWaveOut::StopThread() {
    if (!m_bThreadStarted) return FALSE;
    if (m_hThread != nullptr) {
        PostThreadMessageA(m_dwThreadId, WM_QUIT, 0, 0);
        for (int pauses = 0;;) {
            DWORD status = STILL_ACTIVE;
            GetExitCodeThread(m_hThread, &status);
            if (status != STILL_ACTIVE) break;
            Sleep(kStopPauseMs);
            if (++pauses == kStopPolls) {
                TerminateThread(m_hThread, 0);
                break;
            }
        }
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    m_bThreadStarted = FALSE;
    return TRUE;
}

BOOL CWaveOut::Release() {
    // A refused close (blocks still queued) leaves the device open; the
    // worker is stopped either way.
    Close();
    StopThread();
    return TRUE;
}
