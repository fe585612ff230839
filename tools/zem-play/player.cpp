#include "player.h"

#include "console.h"
#include "output_device.h"
#include "progress_line.h"

#include <algorithm>
#include <thread>

namespace {

constexpr int kBlocksPerSecond = 40;                 // 25 ms blocks
constexpr std::chrono::milliseconds kMaxAhead{200};  // audio queued beyond real time
// The device's own buffer and the completion of its last block come on top
// of queuedUntil_; releasing earlier would find blocks still queued, and the
// library would then leave the device open.
constexpr std::chrono::milliseconds kDrainAllowance{250};
// A start in another format is refused while the last format's device still
// plays out; it is retried this long past queuedUntil_ (a server may hold a
// new stream back for two seconds), a pause between tries.
constexpr std::chrono::seconds kFormatSwitchWait{3};
constexpr std::chrono::milliseconds kRetryPause{10};

Player::Clock::duration FramesToDuration(std::uint64_t frames, std::uint32_t rate) {
    return std::chrono::duration_cast<Player::Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
}

}  // namespace

Player::Player(const LibraryFunctions& library, const std::atomic<bool>& stop, Verbosity verbosity)
    : library_(library), stop_(stop), verbosity_(verbosity) {}

Player::~Player() { Finish(); }

bool Player::Start(const PcmFormat& format, std::string& error) {
    if (started_ && *started_ == format) return true;
    const bool switching = started_.has_value();
    Release(true);
    if (!OutputDeviceTakes(format, error)) return false;
    const Clock::time_point giveUpAt = queuedUntil_ + kFormatSwitchWait;
    while (library_.init(format.channels, format.rate, format.bits) != 0) {
        if (!switching || stop_.load() || Clock::now() >= giveUpAt) {
            error = "playback could not be started";
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    started_ = format;
    queuedUntil_ = Clock::now();
    return true;
}

bool Player::Play(AudioSource& source, std::string& error) {
    const PcmFormat& format = source.Format();
    if (!Start(format, error)) return false;

    if (verbosity_ != Verbosity::Quiet && !source.ConversionNote().empty())
        WriteText(stderr, source.Name() + ": " + source.ConversionNote() + "\n");
    ProgressLine progress(verbosity_ == Verbosity::NotesAndProgress, source.Name(), Describe(format),
                          source.TotalFrames(), format.rate);
    const std::size_t blockFrames = std::max<std::uint32_t>(1, format.rate / kBlocksPerSecond);
    block_.resize(blockFrames * format.FrameBytes());
    std::uint64_t framesPushed = 0;

    while (!stop_.load()) {
        std::this_thread::sleep_until(queuedUntil_ - kMaxAhead);
        if (stop_.load()) break;
        const std::size_t frames = source.Read(block_.data(), blockFrames);
        if (frames == 0) break;
        library_.play(block_.data(), frames * format.FrameBytes());
        framesPushed += frames;
        // After a stall (a slow pipe) the device starts again from now.
        queuedUntil_ = std::max(queuedUntil_, Clock::now()) + FramesToDuration(frames, format.rate);

        const auto queued = std::max(Clock::duration::zero(), queuedUntil_ - Clock::now());
        const auto played = FramesToDuration(framesPushed, format.rate) - queued;
        progress.Update(std::max(Clock::duration::zero(), played));
    }
    progress.Done(FramesToDuration(framesPushed, format.rate));
    if (verbosity_ != Verbosity::Quiet && !source.EndNote().empty())
        WriteText(stderr, source.Name() + ": " + source.EndNote() + "\n");
    // Even with -q: the input is damaged, though all it held was played.
    if (!stop_.load() && !source.Warning().empty())
        WriteText(stderr, "zem-play: " + source.Name() + ": " + source.Warning() + "\n");
    // A read cut short by Ctrl-C is not a fault of the input.
    error = stop_.load() ? std::string() : source.Error();
    // A server that died under the stream took what was still to play.
    std::string gone;
    if (error.empty() && !stop_.load() && !OutputStillAnswers(gone)) error = gone;
    return error.empty();
}

void Player::WaitUntilPlayed() { std::this_thread::sleep_until(queuedUntil_ + kDrainAllowance); }

void Player::Finish() { Release(!kQueuedAudioPlaysOutAtExit); }

void Player::Release(bool waitForQueuedAudio) {
    if (!started_) return;
    if (waitForQueuedAudio && !stop_.load()) WaitUntilPlayed();
    library_.release();
    started_.reset();
}
