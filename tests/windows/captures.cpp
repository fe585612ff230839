/*
 * Finds, reads and deletes the capture files and compares captured bytes with the bytes played.
 * Listing, clearing and reading all take the directory from the environment on each call, so
 * nothing is cached between them. The two checks work only on byte vectors already in memory: one
 * wants the audio in a single run from the first byte, the other accepts silent frames inserted
 * anywhere between whole frames.
 */
#include "captures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

fs::path CaptureDir() {
    const char* dir = std::getenv("ZEM_CAPTURE_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

std::vector<std::string> CaptureFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that can't be opened, or an empty path, gives an empty list
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(CaptureDir(), error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ClearCaptures() {
    // The names are collected before the first removal, so no directory is changed while it is
    // being iterated.
    for (const std::string& name : CaptureFiles()) fs::remove(CaptureDir() / name);
}

Bytes ReadCapture(const std::string& name) {
    // A file that can't be opened reads as empty bytes, the same as an empty capture.
    std::ifstream in(CaptureDir() / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

::testing::AssertionResult IsPlayedThenSilence(const Bytes& capture, const Bytes& played, std::uint8_t silence) {
    // Must come first: the mismatch below reads as many bytes from the capture as were played.
    if (capture.size() < played.size()) {
        return ::testing::AssertionFailure() << "captured " << capture.size() << " of " << played.size() << " bytes";
    }
    const auto mismatch = std::mismatch(played.begin(), played.end(), capture.begin());
    if (mismatch.first != played.end()) {
        return ::testing::AssertionFailure() << "first difference at byte " << (mismatch.first - played.begin());
    }
    const auto noise = std::find_if(capture.begin() + played.size(), capture.end(),
                                    [silence](std::uint8_t byte) { return byte != silence; });
    if (noise != capture.end()) {
        return ::testing::AssertionFailure() << "unexpected audio at byte " << (noise - capture.begin()) << " after "
                                             << played.size() << " played bytes";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsPlayedWithSilenceBetween(const Bytes& capture, const Bytes& played, std::size_t frameBytes,
                                                      std::uint8_t silence) {
    const auto isSilence = [&](std::size_t at) {
        return std::all_of(capture.begin() + at, capture.begin() + at + frameBytes,
                           [silence](std::uint8_t byte) { return byte == silence; });
    };
    // A captured frame that is the next played one is taken as that: a
    // silent frame of the audio is then played, not inserted, which keeps
    // every later choice open.
    std::size_t next = 0, stretches = 0;
    bool inStretch = false;
    // Steps by whole frames; a partial frame at the capture's end is ignored. The played bytes
    // must be whole frames too, as each comparison reads a full one.
    for (std::size_t at = 0; at + frameBytes <= capture.size(); at += frameBytes) {
        if (next < played.size() &&
            std::equal(capture.begin() + at, capture.begin() + at + frameBytes, played.begin() + next)) {
            next += frameBytes;
            inStretch = false;
        } else if (isSilence(at)) {
            // Counts a gap once, at its first frame, and only inside the audio: silence, A,
            // silence, silence, B, silence gives 1.
            if (!inStretch && next > 0 && next < played.size()) ++stretches;
            inStretch = true;
        } else {
            return ::testing::AssertionFailure()
                   << "captured byte " << at << " is neither silence nor played byte " << next;
        }
    }
    if (next < played.size())
        return ::testing::AssertionFailure() << "captured " << next << " of " << played.size() << " played bytes";
    std::printf("all %zu bytes arrived in order, with %zu stretches of silence between\n", played.size(), stretches);
    return ::testing::AssertionSuccess();
}
