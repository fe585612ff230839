// What reached the device in a Windows test program under Wine. Wine's ALSA
// driver writes everything it plays into capture files (see
// run_in_wine.sh.in): one per opened format, named
// out-RATE-CHANNELS-BITS-FORMAT.raw, in the directory ZEM_CAPTURE_DIR.
// After the played audio the device keeps writing silence until it closes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Empty when ZEM_CAPTURE_DIR is not set.
std::filesystem::path CaptureDir();

// Names of the capture files, sorted.
std::vector<std::string> CaptureFiles();
void ClearCaptures();
Bytes ReadCapture(const std::string& name);

// The capture must be the played bytes, then only silence.
::testing::AssertionResult IsPlayedThenSilence(const Bytes& capture, const Bytes& played, std::uint8_t silence);

// The capture must be the played frames, unchanged and in order, with only
// frames of silence before, between and after them.
::testing::AssertionResult IsPlayedWithSilenceBetween(const Bytes& capture, const Bytes& played, std::size_t frameBytes,
                                                      std::uint8_t silence);
