#include "progress_line.h"

#include "console.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

constexpr int kBarWidth = 20;
// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;
// A name is shortened to no fewer characters than this before the bar and
// then the format are left out to make room.
constexpr std::size_t kShortestName = 12;
constexpr std::chrono::milliseconds kRedrawInterval{250};

std::string MinutesSeconds(ProgressLine::Duration duration) {
    // Fractions of a second are dropped and minutes run past 59: 3725.9 seconds gives 62:05.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Characters of UTF-8 text (the bytes that do not continue one).
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The name in at most width characters: "..." and its end when it is
// longer, starting at a whole character.
std::string Shortened(const std::string& name, std::size_t width) {
    const std::size_t length = Characters(name);
    if (length <= width) return name;
    if (width <= 3) return std::string(width, '.');
    std::size_t start = 0;
    for (std::size_t skip = length - (width - 3); skip > 0; --skip) {
        ++start;
        while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
    }
    return "..." + name.substr(start);
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, const std::string& name, const std::string& format,
                           std::optional<std::uint64_t> totalFrames, std::uint32_t rate)
    : enabled_(enabled), name_(std::filesystem::u8path(name).filename().u8string()), format_(format) {
    if (totalFrames)
        total_ = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(static_cast<double>(*totalFrames) / rate));
}

void ProgressLine::Update(Duration played) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw(played);
}

void ProgressLine::Done(Duration played) {
    if (!enabled_) return;
    Draw(played);
    WriteText(stderr, "\n");
}

void ProgressLine::Draw(Duration played) {
    std::string times = MinutesSeconds(played), bar;
    if (total_) {
        times += " / " + MinutesSeconds(*total_);
        const double fraction =
            total_->count() > 0 ? std::clamp(static_cast<double>(played.count()) / total_->count(), 0.0, 1.0) : 1.0;
        const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
        bar = " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
    }
    // One column short of the width: a character in the last one makes some
    // terminals wrap. The name is shortened first, then the bar and the
    // format are left out.
    const int columns = StderrColumns();
    const std::size_t width = (columns > 1 ? static_cast<std::size_t>(columns) : kDefaultColumns) - 1;
    std::string format = format_;
    auto rest = [&] { return (format.empty() ? "" : "  " + format) + "  " + times + bar; };
    if (Characters(name_) + Characters(rest()) > width && kShortestName + Characters(rest()) > width) bar.clear();
    if (Characters(name_) + Characters(rest()) > width && kShortestName + Characters(rest()) > width) format.clear();
    const std::size_t restWidth = Characters(rest());
    std::string line = Shortened(name_, width > restWidth ? width - restWidth : 0) + rest();
    if (Characters(line) > width) line = Shortened(line, width);
    // Spaces cover what is left of a longer earlier drawing.
    const std::size_t length = Characters(line);
    if (length < lastLength_) line += std::string(lastLength_ - length, ' ');
    lastLength_ = length;
    WriteText(stderr, "\r" + line);
}
