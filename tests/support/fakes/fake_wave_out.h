// A scriptable wave output device that replaces the ALSA one at link time.
// It records every call, answers with scripted results, holds written
// blocks until the test finishes them, and can hold an open call.
#pragma once

#include "platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zem_test {

// Results whose text the fake's waveOutGetErrorTextA writes specially: one
// of 2000 characters, longer than the engine's buffer, cut to the size it is
// given, and one it does not know, for which it writes nothing. Every other result reads
// "fake error N".
constexpr MMRESULT kFakeLongTextResult = 0xFFFF0001;
constexpr MMRESULT kFakeUnknownResult = 0xFFFF0002;

struct FakeCall {
    std::string name;  // "query", "open", "prepare", "write", "unprepare", "close"
    HWAVEOUT device;
    const WAVEHDR* header;
    WAVEFORMATEX format;
    DWORD_PTR callback;
};

class FakeWaveOut {
public:
    static FakeWaveOut& Get();

    // Forgets calls and blocks and returns every result to success.
    void Reset();

    MMRESULT queryResult = MMSYSERR_NOERROR;
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT prepareResult = MMSYSERR_NOERROR;
    MMRESULT writeResult = MMSYSERR_NOERROR;
    MMRESULT unprepareResult = MMSYSERR_NOERROR;
    MMRESULT closeResult = MMSYSERR_NOERROR;  // when no block is queued
    bool finishOnWrite = false;               // an instant device
    bool keepHistory = true;                  // record calls and written bytes

    // While held, the open form of waveOutOpen does not return.
    void HoldOpen();
    void LetOpenReturn();
    bool OpenIsWaiting();

    std::vector<FakeCall> Calls();
    int CountCalls(const std::string& name);
    size_t QueuedBlocks();
    // The bytes of every block written, in write order.
    std::string WrittenBytes();

    // Reports the first count queued blocks done to the callback thread.
    void FinishBlocks(size_t count);
    // Blocks whose done notification found no thread to take it.
    std::vector<WAVEHDR*> TakeUndelivered();

    // Called by the fake wave functions.
    void Record(const FakeCall& call);
    MMRESULT Open(LPHWAVEOUT device, DWORD_PTR callback);
    MMRESULT Write(HWAVEOUT device, WAVEHDR* header);
    MMRESULT Close(HWAVEOUT device);

private:
    void FinishLocked(size_t count);

    std::mutex mutex_;
    std::condition_variable openReleased_;
    bool holdOpen_ = false;
    bool openWaiting_ = false;
    std::vector<FakeCall> calls_;
    std::deque<WAVEHDR*> queued_;
    std::vector<WAVEHDR*> undelivered_;
    std::string written_;
    HWAVEOUT openDevice_ = nullptr;
    DWORD callbackThread_ = 0;
    std::uintptr_t lastHandle_ = 0x100;
};

}  // namespace zem_test
