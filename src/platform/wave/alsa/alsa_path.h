// The ALSA output path: a thread of the library's own, the feeder, hands
// the blocks to an ALSA PCM in write order (pcm_writer.h) and finishes each
// once its last frame has played, by the PCM's delay.
//
// While blocks are in flight the feeder looks at the device when it holds
// only two periods, no sooner than a period after the last look (so about
// every other period while a host keeps pushing): it writes what has come,
// reports what has played and sleeps again, so that neither it nor the
// thread it notifies wakes for every block. The newest block written is
// reported within most of a period after it played, so the end of a stream
// is not held up. A write wakes it only when it sleeps with nothing in
// flight or the device would run dry before its next look. The rest of its
// contract is output_path.h's.
#pragma once

#include "wave/alsa/alsa_pcm.h"
#include "wave/alsa/pcm_writer.h"
#include "wave/core/output_path.h"

#include <chrono>
#include <thread>

namespace zem_platform {

class AlsaPath : public OutputPath {
public:
    // Owns the PCM from here on.
    AlsaPath(const OpenedPcm& pcm, const PcmFormat& format);
    // A feeder, once started, gives the PCM up itself.
    ~AlsaPath() override;

    void Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) override;
    void Release(bool ended) override;

    // Longest sleep while blocks are in flight, so a device whose clock
    // stalls is looked at again.
    static constexpr std::chrono::milliseconds kLongestLook{100};
    // How often a device that drains in the background is looked at.
    static constexpr std::chrono::milliseconds kDrainingLook{5};

private:
    using Clock = std::chrono::steady_clock;

    // What handing the blocks over to the writer came to.
    enum class Handing { AllHanded, DeviceFull, DeviceFailed };

    void Feed(BlockQueue& queue, BlockStream& stream);
    // Hands the bytes not yet handed over to the writer, and what it staged
    // to the device.
    Handing HandOver(BlockStream& stream, Clock::time_point now);
    // What a look does once it has written and reported: when to look next,
    // and whether a write wakes the feeder first; timed false to wait for a
    // write or the close only.
    void Schedule(BlockQueue& queue, BlockStream& stream, Clock::time_point now, std::uint64_t played, bool deviceFull,
                  bool exiting, bool& timed, Clock::time_point& lookAt, bool& wakeOnPush);
    // Lets the device play out and stop (PcmWriter::PlayOutAndStop); once it
    // has, every block handed over has played and is finished.
    PcmWriter::PlayOut PlayOut(BlockQueue& queue, BlockStream& stream, Clock::time_point now);
    // When to look at the device next, and whether a write should wake the
    // feeder before then.
    Clock::time_point NextLook(const BlockStream& stream, Clock::time_point now, std::uint64_t played, bool deviceFull,
                               bool& wakeOnPush) const;

    const OpenedPcm pcm_;
    std::thread feeder_;  // the starter's, then the releaser's
    bool started_ = false;

    // The feeder's own.
    PcmWriter writer_;
    bool failed_ = false;      // the device failed: every block is finished at once
    bool lingered_ = false;    // nothing in flight, and the linger for more is over
    FeederProgress progress_;  // told to the queue at every look
};

}  // namespace zem_platform
