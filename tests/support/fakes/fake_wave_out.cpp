/*
 * Stands in for the winmm waveOut calls with one in-memory device whose results and block
 * completions a test controls. The extern "C" functions record each open, query, prepare, write,
 * unprepare and close, then answer from the single FakeWaveOut. A written header waits in a queue
 * until FinishBlocks, or the write itself when finishOnWrite is set, marks it done and posts
 * MM_WOM_DONE to the thread named at open. One mutex guards the queue and the history between the
 * test's thread and the playing threads. Since the object outlives a test, Reset has to run
 * between tests.
 */
#include "fakes/fake_wave_out.h"

#include <cstdio>

namespace zem_test {

FakeWaveOut& FakeWaveOut::Get() {
    static FakeWaveOut fake;
    return fake;
}

// Queued headers are dropped without being marked done or posted. lastHandle_ keeps counting, so a
// device opened later gets a different handle from one opened before the reset.
void FakeWaveOut::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    queryResult = openResult = prepareResult = writeResult = unprepareResult = closeResult = MMSYSERR_NOERROR;
    finishOnWrite = false;
    keepHistory = true;
    holdOpen_ = false;
    calls_.clear();
    queued_.clear();
    undelivered_.clear();
    written_.clear();
    openDevice_ = nullptr;
    callbackThread_ = 0;
}

void FakeWaveOut::HoldOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOpen_ = true;
}

void FakeWaveOut::LetOpenReturn() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOpen_ = false;
    openReleased_.notify_all();
}

bool FakeWaveOut::OpenIsWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openWaiting_;
}

std::vector<FakeCall> FakeWaveOut::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Matches the whole name, so "open" does not count the format queries recorded as "query". Calls
// made while keepHistory is false are not counted.
int FakeWaveOut::CountCalls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const FakeCall& call : calls_) count += call.name == name;
    return count;
}

size_t FakeWaveOut::QueuedBlocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
}

std::string FakeWaveOut::WrittenBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void FakeWaveOut::FinishBlocks(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    FinishLocked(count);
}

// The swap empties the list, so a header is handed out once.
std::vector<WAVEHDR*> FakeWaveOut::TakeUndelivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WAVEHDR*> taken;
    taken.swap(undelivered_);
    return taken;
}

// The caller must hold mutex_, which is not recursive. Blocks finish oldest first, and a count
// beyond the queue stops at its end: 5 with 2 queued finishes 2.
void FakeWaveOut::FinishLocked(size_t count) {
    for (; count > 0 && !queued_.empty(); --count) {
        WAVEHDR* header = queued_.front();
        queued_.pop_front();
        // The flags change before the post, so the thread that gets the message already finds the
        // block done.
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        // The post fails when the thread has ended or has no message queue; the header is then
        // kept for TakeUndelivered.
        if (!PostThreadMessageA(callbackThread_, MM_WOM_DONE, reinterpret_cast<WPARAM>(openDevice_),
                                reinterpret_cast<LPARAM>(header)))
            undelivered_.push_back(header);
    }
}

void FakeWaveOut::Record(const FakeCall& call) {
    if (!keepHistory) return;  // set before playback starts; spares the lock
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

MMRESULT FakeWaveOut::Open(LPHWAVEOUT device, DWORD_PTR callback) {
    std::unique_lock<std::mutex> lock(mutex_);
    openWaiting_ = true;
    // Waiting releases mutex_, which lets OpenIsWaiting and LetOpenReturn run while the open is
    // held. openResult is read only afterwards, so its value at release decides the outcome.
    openReleased_.wait(lock, [this] { return !holdOpen_; });
    openWaiting_ = false;
    if (openResult != MMSYSERR_NOERROR) return openResult;
    openDevice_ = reinterpret_cast<HWAVEOUT>(++lastHandle_);
    callbackThread_ = static_cast<DWORD>(callback);
    *device = openDevice_;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeWaveOut::Write(HWAVEOUT, WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused write leaves the header's flags and the queue as they were, though the call is
    // already in the history.
    if (writeResult != MMSYSERR_NOERROR) return writeResult;
    header->dwFlags |= WHDR_INQUEUE;
    // Copies the bytes now, because the caller may refill the buffer once the block is done.
    if (keepHistory) written_.append(header->lpData, header->dwBufferLength);
    queued_.push_back(header);
    // The done message is posted before the write returns, and blocks queued earlier finish too.
    if (finishOnWrite) FinishLocked(queued_.size());
    return MMSYSERR_NOERROR;
}

MMRESULT FakeWaveOut::Close(HWAVEOUT) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Blocks still queued refuse the close whatever closeResult says; undelivered ones do not
    // count.
    if (!queued_.empty()) return WAVERR_STILLPLAYING;
    if (closeResult == MMSYSERR_NOERROR) openDevice_ = nullptr;
    return closeResult;
}

}  // namespace zem_test

using zem_test::FakeCall;
using zem_test::FakeWaveOut;

extern "C" {

// Each runs its body through the thread layer's RunLayerCall, as the ALSA
// layer's calls do, so a worker that TerminateThread ended in a held open
// leaves there.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    return zem_platform::RunLayerCall([&] {
        FakeWaveOut& fake = FakeWaveOut::Get();
        const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
        // Recorded before Open can wait, so a held open already shows in Calls.
        fake.Record(FakeCall{query ? "query" : "open", nullptr, nullptr, *format, callback});
        // A query neither waits nor touches the device pointer.
        return query ? fake.queryResult : fake.Open(device, callback);
    });
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT) {
    return zem_platform::RunLayerCall([&] {
        FakeWaveOut& fake = FakeWaveOut::Get();
        fake.Record(FakeCall{"prepare", device, header, {}, 0});
        if (fake.prepareResult == MMSYSERR_NOERROR) header->dwFlags |= WHDR_PREPARED;
        return fake.prepareResult;
    });
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT) {
    return zem_platform::RunLayerCall([&] {
        FakeWaveOut& fake = FakeWaveOut::Get();
        fake.Record(FakeCall{"write", device, header, {}, 0});
        return fake.Write(device, header);
    });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT) {
    return zem_platform::RunLayerCall([&] {
        FakeWaveOut& fake = FakeWaveOut::Get();
        fake.Record(FakeCall{"unprepare", device, header, {}, 0});
        return fake.unprepareResult;
    });
}

MMRESULT waveOutClose(HWAVEOUT device) {
    return zem_platform::RunLayerCall([&] {
        FakeWaveOut& fake = FakeWaveOut::Get();
        fake.Record(FakeCall{"close", device, nullptr, {}, 0});
        return fake.Close(device);
    });
}

MMRESULT waveOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size) {
    return zem_platform::RunLayerCall([&] {
        if (size == 0) return MMSYSERR_INVALPARAM;
        if (result == zem_test::kFakeUnknownResult) return MMSYSERR_BADERRNUM;
        if (result == zem_test::kFakeLongTextResult) {
            // snprintf cuts the text to the buffer and ends it with a null: a size of 256 gets 255
            // characters.
            std::snprintf(text, size, "%s", std::string(2000, 'x').c_str());
        } else {
            std::snprintf(text, size, "fake error %u", result);
        }
        return MMSYSERR_NOERROR;
    });
}

UINT waveOutGetNumDevs() {
    return zem_platform::RunLayerCall([] { return 1u; });
}

}  // extern "C"
