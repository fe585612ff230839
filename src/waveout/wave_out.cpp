// CWaveOut's device side: the PCM format, opening and closing the device,
// queuing copies of the host's blocks and freeing them once played.
#include "wave_out.h"

#include <cstring>
#include <new>

CWaveOut::CWaveOut()
    : m_nChannels(0),
      m_nSamplesPerSec(0),
      m_nBitsPerSample(0),
      m_mmResult(0),
      m_hWaveOut(nullptr),
      m_hThread(nullptr),
      m_dwThreadId(0),
      m_bThreadStarted(FALSE),
      m_bDeviceOpen(FALSE),
      m_szErrorText{},
      m_workerFormat{},
      m_openFormat{},
      m_hOpenAttempted(nullptr) {}

// Releases nothing: the host calls Release before it unloads the library.
CWaveOut::~CWaveOut() = default;

WAVEFORMATEX CWaveOut::BuildPcmFormat() const {
    // Both products come from the full 32-bit fields, modulo 2^32.
    const DWORD bitsPerFrame = m_nChannels * m_nBitsPerSample;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(m_nChannels);
    format.nSamplesPerSec = m_nSamplesPerSec;
    format.nAvgBytesPerSec = (bitsPerFrame * m_nSamplesPerSec) >> 3;
    format.nBlockAlign = static_cast<WORD>(bitsPerFrame >> 3);
    format.wBitsPerSample = static_cast<WORD>(m_nBitsPerSample);
    format.cbSize = 0;
    return format;
}

BOOL CWaveOut::Open() { return OpenWithFormat(BuildPcmFormat()); }

BOOL CWaveOut::OpenWithFormat(const WAVEFORMATEX& format) {
    if (m_bDeviceOpen.load(std::memory_order_acquire)) return FALSE;

    m_mmResult = waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY);
    if (m_mmResult != MMSYSERR_NOERROR) return FALSE;

    m_mmResult =
        waveOutOpen(&m_hWaveOut, WAVE_MAPPER, &format, static_cast<DWORD_PTR>(m_dwThreadId), 0, CALLBACK_THREAD);
    if (m_mmResult != MMSYSERR_NOERROR) return FALSE;

    m_openFormat = format;
    m_bDeviceOpen.store(TRUE, std::memory_order_release);
    return TRUE;
}

BOOL CWaveOut::Close() {
    if (!m_bDeviceOpen.load(std::memory_order_acquire) || m_hWaveOut == nullptr) return FALSE;
    return CloseWaveDevice();
}

// Close's call of the service, also for a handle whose flag a forced end of
// the worker kept from being set.
BOOL CWaveOut::CloseWaveDevice() {
    m_mmResult = waveOutClose(m_hWaveOut);
    if (m_mmResult != MMSYSERR_NOERROR) return FALSE;
    m_hWaveOut = nullptr;
    m_bDeviceOpen.store(FALSE, std::memory_order_release);
    return TRUE;
}

BOOL CWaveOut::Play(const BYTE* data, DWORD length) {
    if (!m_bDeviceOpen.load(std::memory_order_acquire)) return FALSE;
    if (data == nullptr && length > 0) return FALSE;

    WAVEHDR* header = new (std::nothrow) WAVEHDR;
    if (header == nullptr) return FALSE;
    char* copy = new (std::nothrow) char[length];
    if (copy == nullptr) {
        delete header;
        return FALSE;
    }
    if (length > 0) std::memcpy(copy, data, length);

    *header = WAVEHDR{};
    header->lpData = copy;
    header->dwBufferLength = length;

    m_mmResult = waveOutPrepareHeader(m_hWaveOut, header, sizeof(WAVEHDR));
    if (m_mmResult != MMSYSERR_NOERROR) {
        delete[] copy;
        delete header;
        return FALSE;
    }
    m_mmResult = waveOutWrite(m_hWaveOut, header, sizeof(WAVEHDR));
    if (m_mmResult != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(m_hWaveOut, header, sizeof(WAVEHDR));
        delete[] copy;
        delete header;
        return FALSE;
    }
    return TRUE;  // the block belongs to the device until MM_WOM_DONE
}

void CWaveOut::OnBlockDone(HWAVEOUT device, WAVEHDR* header) {
    // The block is freed whatever the unprepare says, also when the device
    // has been closed meanwhile.
    waveOutUnprepareHeader(device, header, sizeof(WAVEHDR));
    delete[] header->lpData;
    delete header;
}

const char* CWaveOut::GetErrorText() {
    m_szErrorText[0] = '\0';
    waveOutGetErrorTextA(m_mmResult, m_szErrorText, sizeof(m_szErrorText));
    return m_szErrorText;
}
