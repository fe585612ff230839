// Windows wave output on Linux: the table of open devices by handle and the
// waveOut* entry points. Each open device (WaveDevice) has an output path
// (output_choice.h: ALSA, or a sound server's own stream) whose thread plays
// its blocks and reports them done.
#include "wave/core/win_wave.h"

#include "thread_annotations.h"
#include "threads/spinning_mutex.h"
#include "threads/win_threads.h"
#include "wave/core/exit_play_out.h"
#include "wave/core/output_choice.h"
#include "wave/core/pcm_format.h"
#include "wave/core/wave_device.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

using zem_platform::SpinningLock;
using zem_platform::SpinningMutex;
using zem_platform::WaveDevice;

// Open devices by handle. Handles are numbers that are never reused, so a
// stale handle finds nothing rather than another device. Never destroyed:
// a device left open at exit must not be torn down under its feeder.
struct DeviceTable {
    SpinningMutex mutex;
    std::unordered_map<HWAVEOUT, std::shared_ptr<WaveDevice>> devices ZEM_GUARDED_BY(mutex);
    std::uintptr_t lastHandle ZEM_GUARDED_BY(mutex) = 0;
    // Changes with every open and close, so a lookup remembered by a thread
    // is known to be current without taking the lock.
    std::atomic<std::uint64_t> generation{0};
};

DeviceTable& devices() {
    static DeviceTable* const table = new DeviceTable;
    return *table;
}

// The last lookup of this thread. Every block takes two or three lookups on
// two threads; answering them from here leaves the table's lock and the
// device's count untouched, which both threads would otherwise fight over.
struct RememberedDevice {
    std::uint64_t generation = ~std::uint64_t{0};
    HWAVEOUT handle = nullptr;
    std::shared_ptr<WaveDevice> device;  // keeps a device closed meanwhile alive
};
thread_local RememberedDevice t_lastLookup;

WaveDevice* FindDevice(HWAVEOUT handle) {
    DeviceTable& table = devices();
    RememberedDevice& last = t_lastLookup;
    const std::uint64_t generation = table.generation.load(std::memory_order_acquire);
    if (last.generation == generation && last.handle == handle) return last.device.get();
    SpinningLock lock(table.mutex);
    auto it = table.devices.find(handle);
    last.generation = table.generation.load(std::memory_order_relaxed);
    last.handle = handle;
    last.device = it == table.devices.end() ? nullptr : it->second;
    return last.device.get();
}

bool ValidHeader(const WAVEHDR* header, UINT headerSize) {
    return header != nullptr && headerSize >= sizeof(WAVEHDR) &&
           (header->lpData != nullptr || header->dwBufferLength == 0);
}

// Opens a device and enters it in the table. Whatever fails on the way
// leaves no output open and no path's thread running.
MMRESULT OpenDevice(HWAVEOUT& handle, const zem_platform::PcmFormat& format, DWORD callbackThread) {
    std::unique_ptr<zem_platform::OutputPath> path;
    const MMRESULT opened = zem_platform::OpenOutput(format, path);
    if (opened != MMSYSERR_NOERROR) return opened;
    std::shared_ptr<WaveDevice> created;
    DeviceTable& table = devices();
    SpinningLock lock(table.mutex);
    try {
        handle = reinterpret_cast<HWAVEOUT>(table.lastHandle + 1);
        // A path not started gives its output up when it goes.
        created = std::make_shared<WaveDevice>(handle, callbackThread, format.frameBytes, format.rate, std::move(path));
        table.devices.emplace(handle, created);
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
    try {
        created->Start();
    } catch (...) {
        table.devices.erase(handle);
        return MMSYSERR_NOMEM;
    }
    ++table.lastHandle;
    table.generation.fetch_add(1, std::memory_order_release);
    lock.unlock();
    created->Post(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(HWAVEOUT handle);

MMRESULT CheckOpenArguments(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD flags,
                            zem_platform::PcmFormat& pcmFormat) {
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_THREAD) return MMSYSERR_INVALFLAG;
    if (!zem_platform::PcmFormatOfWave(format, pcmFormat)) return WAVERR_BADFORMAT;
    if (!(flags & WAVE_FORMAT_QUERY) && device == nullptr) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT Open(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD flags) {
    const zem_platform::OpenUnderWay underWay;
    zem_platform::PcmFormat pcmFormat{};
    const MMRESULT checked = CheckOpenArguments(device, deviceId, format, flags, pcmFormat);
    if (checked != MMSYSERR_NOERROR) {
        zem_platform::CloseQueriedOutput();
        return checked;
    }
    if (flags & WAVE_FORMAT_QUERY) return zem_platform::QueryOutput(pcmFormat);
    const DWORD callbackThread = (flags & CALLBACK_TYPEMASK) == CALLBACK_THREAD ? static_cast<DWORD>(callback) : 0;
    HWAVEOUT opened = nullptr;
    const MMRESULT result = OpenDevice(opened, pcmFormat, callbackThread);
    if (result != MMSYSERR_NOERROR) return result;
    // A caller that TerminateThread ended meanwhile never gets the handle,
    // nor its memory written (it may belong to the next caller by now): the
    // device is given up again.
    if (!zem_platform::CopyForLiveCaller(device, &opened, sizeof(opened))) Close(opened);
    return MMSYSERR_NOERROR;
}

// The waits of a close are bounded and none is taken under the table's lock.
MMRESULT Close(HWAVEOUT handle) {
    std::shared_ptr<WaveDevice> device;
    DeviceTable& table = devices();
    {
        SpinningLock lock(table.mutex);
        auto it = table.devices.find(handle);
        if (it == table.devices.end()) return MMSYSERR_INVALHANDLE;
        device = it->second;
    }
    const MMRESULT refused = device->BeginClose();
    if (refused != MMSYSERR_NOERROR) return refused;
    {
        SpinningLock lock(table.mutex);
        table.devices.erase(handle);
        table.generation.fetch_add(1, std::memory_order_release);
    }
    device->Stop();
    device->Post(MM_WOM_CLOSE, 0);
    device.reset();
    return MMSYSERR_NOERROR;
}

// A header that is not queued belongs to its caller alone.
MMRESULT Prepare(WaveDevice&, WAVEHDR* header) {
    const DWORD flags = zem_platform::HeaderFlags(header);
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    zem_platform::SetHeaderFlags(header, flags | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(WaveDevice&, WAVEHDR* header) {
    const DWORD flags = zem_platform::HeaderFlags(header);
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    zem_platform::SetHeaderFlags(header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT Write(WaveDevice& device, WAVEHDR* header) { return device.Write(header); }

MMRESULT HeaderCall(HWAVEOUT handle, LPWAVEHDR header, UINT headerSize, MMRESULT (*call)(WaveDevice&, WAVEHDR*)) {
    WaveDevice* device = FindDevice(handle);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    if (!ValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    return call(*device, header);
}

// Every wave call runs its body through this: a caller that TerminateThread
// has ended gets nothing done and nothing written, and one ended meanwhile
// does not get back to its code. Only an open may still use the PCM the
// caller's last format query kept; every other call closes it first.
template <typename Body>
auto WaveCall(Body&& body) -> decltype(body()) {
    return zem_platform::RunLayerCall([&] {
        zem_platform::CloseQueriedOutput();
        return body();
    });
}

struct ErrorText {
    MMRESULT code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {MMSYSERR_NOERROR, "No error."},
    {MMSYSERR_ERROR, "Unspecified error."},
    {MMSYSERR_BADDEVICEID, "The device identifier is out of range."},
    {MMSYSERR_ALLOCATED, "The output device is busy."},
    {MMSYSERR_INVALHANDLE, "The device handle is not open."},
    {MMSYSERR_NODRIVER, "No output device is available."},
    {MMSYSERR_NOMEM, "Out of memory."},
    {MMSYSERR_BADERRNUM, "The error number is unknown."},
    {MMSYSERR_INVALFLAG, "The flags are not supported."},
    {MMSYSERR_INVALPARAM, "A parameter is invalid."},
    {WAVERR_BADFORMAT, "The output device cannot play this format."},
    {WAVERR_STILLPLAYING, "Blocks are still queued on the device."},
    {WAVERR_UNPREPARED, "The block has not been prepared."},
};

// waveOutGetErrorTextA's text, cut to size.
MMRESULT CopyErrorText(MMRESULT result, LPSTR text, UINT size) {
    if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
    text[0] = '\0';
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == result) {
            std::strncpy(text, entry.text, size - 1);
            text[size - 1] = '\0';
            return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_BADERRNUM;
}

}  // namespace

extern "C" {

// The open keeps the PCM of the caller's last format query for itself.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR,
                     DWORD flags) {
    return zem_platform::RunLayerCall([&] { return Open(device, deviceId, format, callback, flags); });
}

MMRESULT waveOutClose(HWAVEOUT device) {
    return WaveCall([&] { return Close(device); });
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return WaveCall([&] { return HeaderCall(device, header, headerSize, &Prepare); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return WaveCall([&] { return HeaderCall(device, header, headerSize, &Unprepare); });
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
    return WaveCall([&] { return HeaderCall(device, header, headerSize, &Write); });
}

MMRESULT waveOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size) {
    return WaveCall([&] { return CopyErrorText(result, text, size); });
}

UINT waveOutGetNumDevs() {
    return WaveCall([] { return zem_platform::CountOutputDevices(); });
}

}  // extern "C"
