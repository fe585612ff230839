#include "captures.h"

#include <algorithm>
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
    for (const auto& entry : fs::directory_iterator(CaptureDir(), error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ClearCaptures() {
    for (const std::string& name : CaptureFiles()) fs::remove(CaptureDir() / name);
}

Bytes ReadCapture(const std::string& name) {
    std::ifstream in(CaptureDir() / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

::testing::AssertionResult IsPlayedThenSilence(const Bytes& capture, const Bytes& played, std::uint8_t silence) {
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
