// CWaveOut's worker: the thread that opens the device and frees the blocks
// the device reports done, with its start, its bounded stop and Release.
#include "wave_out.h"

namespace {

constexpr DWORD kExitOpenFailed = 0xFFFFFFFF;

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
           a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

BOOL CWaveOut::StartThread(DWORD channels, DWORD samplesPerSec, DWORD bitsPerSample) {
    // Stored also when a worker runs: the next open of the device uses it.
    m_nChannels = channels;
    m_nSamplesPerSec = samplesPerSec;
    m_nBitsPerSample = bitsPerSample;
    if (!m_bThreadStarted && !CloseDeviceLeftOpen()) return FALSE;
    return StartThread();
}

// A release that found audio queued left the device open. Its close is
// tried again; a device that still refuses may go on taking blocks only in
// the format it was opened with, never another cycle's.
BOOL CWaveOut::CloseDeviceLeftOpen() {
    if (!m_bDeviceOpen.load(std::memory_order_acquire)) return TRUE;
    if (Close()) return TRUE;
    return SameFormat(m_openFormat, BuildPcmFormat());
}

BOOL CWaveOut::StartThread() {
    if (m_bThreadStarted) return FALSE;
    if (m_hOpenAttempted == nullptr) m_hOpenAttempted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hOpenAttempted != nullptr) ResetEvent(m_hOpenAttempted);
    m_workerFormat = BuildPcmFormat();
    m_hThread = CreateThread(nullptr, 0, &CWaveOut::ThreadProc, this, 0, &m_dwThreadId);
    if (m_hThread == nullptr) return FALSE;
    m_bThreadStarted = TRUE;
    // Returns once the worker has tried to open the device, so the host's
    // first blocks are not dropped. Without the event it returns at once.
    if (m_hOpenAttempted != nullptr) WaitForSingleObject(m_hOpenAttempted, kOpenAttemptWaitMs);
    return TRUE;
}

// Runs on the worker. Keeps no object with a destructor across its platform
// calls, so a forced end can leave it at any of them.
DWORD WINAPI CWaveOut::ThreadProc(LPVOID instance) {
    CWaveOut* self = static_cast<CWaveOut*>(instance);
    // Tells the library's thread from the host's in a debugger, a profile or
    // a process listing.
    SetThreadDescription(GetCurrentThread(), L"zem-worker");
    MSG message;
    // Make sure the queue exists before the device can post to it.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);

    const BOOL opened = self->OpenWithFormat(self->m_workerFormat);
    if (self->m_hOpenAttempted != nullptr) SetEvent(self->m_hOpenAttempted);
    if (!opened) return kExitOpenFailed;

    // From here on the worker touches no field of the object.
    while (GetMessageA(&message, nullptr, 0, 0) != 0) {
        if (message.message == MM_WOM_DONE) {
            self->OnBlockDone(reinterpret_cast<HWAVEOUT>(message.wParam), reinterpret_cast<WAVEHDR*>(message.lParam));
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
    const BOOL openBefore = m_bDeviceOpen.load(std::memory_order_acquire);
    Close();
    StopThread();
    // A device that opened while the worker was being stopped has nothing
    // queued (the host plays nothing during a release): close it too. The
    // handle tells, since a forced end can fall between its store and the
    // flag's.
    if (!openBefore && m_hWaveOut != nullptr) CloseWaveDevice();
    return TRUE;
}
