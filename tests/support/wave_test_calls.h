// The wave output calls the wave layer's tests make again and again, on the
// Linux layer and, cross-built, on Windows' own.
#pragma once

#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zem_test {

// A PCM format as a host gives it to waveOutOpen.
inline WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
    const WORD blockAlign = static_cast<WORD>(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
}

// The format question asked before an open.
inline MMRESULT Query(const WAVEFORMATEX& format) {
    return waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY);
}

// Takes the next message of the calling thread's queue, which must not be
// WM_QUIT.
inline MSG NextMessage() {
    MSG message{};
    EXPECT_NE(GetMessageA(&message, nullptr, 0, 0), 0);
    return message;
}

// A block as a host writes it: its bytes, and its header pointing at them.
struct Block {
    explicit Block(std::string bytes) : data(std::move(bytes)) {
        header.lpData = data.empty() ? nullptr : &data[0];
        header.dwBufferLength = static_cast<DWORD>(data.size());
    }
    std::string data;
    WAVEHDR header{};
};

// The layer remembers the thread's last device, which keeps it (and its
// descriptors) alive; a call on no device lets it go.
inline void ForgetLastDevice() {
    WAVEHDR header{};
    EXPECT_EQ(waveOutUnprepareHeader(nullptr, &header, sizeof header), MMSYSERR_INVALHANDLE);
}

}  // namespace zem_test
