/*
 * Draws one line on stderr that is rewritten in place, with the time played and, when the length
 * is known, the total and a bar. Update may be called for every block, since it skips calls that
 * come too soon after the last drawing; Done draws the final state regardless and ends the line.
 * Both go through Draw, which remembers the length of its last text so that a shorter one covers
 * it fully.
 */
#include "progress_line.h"

#include "console.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

constexpr std::size_t kMaxNameLength = 40;
constexpr int kBarWidth = 20;
constexpr std::chrono::milliseconds kRedrawInterval{250};

std::string MinutesSeconds(ProgressLine::Duration duration) {
    // Fractions of a second are dropped and minutes run past 59: 3725.9 seconds gives 62:05.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Names are UTF-8: a shortened one starts at a whole character.
std::string ShortName(const std::string& path) {
    const std::string name = std::filesystem::u8path(path).filename().u8string();
    if (name.size() <= kMaxNameLength) return name;
    // Leaves room for the three dots: a 50-byte name is cut at byte 13, keeping its last 37 bytes,
    // or fewer if that falls inside a character.
    std::size_t start = name.size() - (kMaxNameLength - 3);
    while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
    return "..." + name.substr(start);
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, const std::string& name, const std::string& format,
                           std::optional<std::uint64_t> totalFrames, std::uint32_t rate)
    : enabled_(enabled), label_(ShortName(name) + "  " + format) {
    // Without a total, total_ stays empty and Draw leaves out the bar.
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
    std::string line = label_ + "  " + MinutesSeconds(played);
    if (total_) {
        line += " / " + MinutesSeconds(*total_) + " [";
        const double fraction =
            total_->count() > 0 ? std::clamp(static_cast<double>(played.count()) / total_->count(), 0.0, 1.0) : 1.0;
        // Rounds to the nearest cell: a fraction of 0.28 is 5.6 cells, so 6 are filled. The clamp
        // above keeps the count of empty cells from going negative.
        const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
        line += std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
    }
    // Spaces cover what is left of a longer earlier drawing.
    const std::size_t length = line.size();
    if (length < lastLength_) line += std::string(lastLength_ - length, ' ');
    // The length without the padding, as the spaces need no covering next time.
    lastLength_ = length;
    WriteText(stderr, "\r" + line);
}
