// The one way tests reach CWaveOut's fields, as its friend: the state a
// test checks, and the little it sets up without going through the engine's
// own calls.
#pragma once

#include "wave_out.h"

namespace zem_test {

class WaveOutPeer {
public:
    explicit WaveOutPeer(CWaveOut& waveOut) : waveOut_(waveOut) {}

    // The format as StartThread stores it, without starting a worker.
    void SetFormat(DWORD channels, DWORD samplesPerSec, DWORD bitsPerSample) {
        waveOut_.m_nChannels = channels;
        waveOut_.m_nSamplesPerSec = samplesPerSec;
        waveOut_.m_nBitsPerSample = bitsPerSample;
    }
    DWORD SamplesPerSec() const { return waveOut_.m_nSamplesPerSec; }

    MMRESULT Result() const { return waveOut_.m_mmResult; }
    void SetResult(MMRESULT result) { waveOut_.m_mmResult = result; }

    bool DeviceOpen() const { return waveOut_.m_bDeviceOpen.load(std::memory_order_acquire) != FALSE; }
    HWAVEOUT Device() const { return waveOut_.m_hWaveOut; }

    bool ThreadStarted() const { return waveOut_.m_bThreadStarted != FALSE; }
    HANDLE Thread() const { return waveOut_.m_hThread; }
    DWORD ThreadId() const { return waveOut_.m_dwThreadId; }

private:
    CWaveOut& waveOut_;
};

}  // namespace zem_test
