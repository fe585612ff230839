// One line on stderr per source: name, format, elapsed / total and a bar,
// redrawn in place a few times a second, within the terminal's width (the
// name shortened first) so that it never wraps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ProgressLine {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Draws nothing unless enabled.
    ProgressLine(bool enabled, const std::string& name, const std::string& format,
                 std::optional<std::uint64_t> totalFrames, std::uint32_t rate);

    void Update(Duration played);
    // Draws the final state and ends the line.
    void Done(Duration played);

private:
    void Draw(Duration played);

    bool enabled_;
    std::string name_;    // the file's name, without its directory
    std::string format_;  // "16-bit 44100 Hz stereo"
    std::optional<Duration> total_;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::size_t lastLength_ = 0;
};
