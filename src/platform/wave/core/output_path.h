// How one open wave device's blocks reach the sound output: through ALSA's
// PCM (alsa_path.h) or, where a sound server answers behind it, that
// server's own stream. The device owns its path and shares its block queue
// and block stream with it; everything else is the path's own.
//
// The path's contract, whatever its thread (one of its own, or the sound
// server library's):
// - Start starts that thread, which from then on alone uses the stream: it
//   takes the blocks from the queue as they are written (waiting in
//   BlockQueue::WaitAndTake, or taking with BlockQueue::TakeNow when a
//   FeederWaker tells it of a write), hands their bytes over in order, and
//   finishes each block once the output's own timing says its last frame
//   has played (BlockStream::FinishPlayed), or all at once when the output
//   has failed (FinishAll). A block is never finished before it has played.
// - It tells the queue its progress (FeederProgress) at every look, and
//   before it waits on the output, for the exit's wait.
// - An underrun costs silence, never audio: what the output did not play
//   is written again. It fails only when the output is gone, or has taken
//   nothing while underrunning for longer than the path's own bound on a
//   recovery.
// - Once nothing is in flight (after a short linger for more blocks), at
//   the close and at the exit, it lets the output play out what it holds
//   rather than drop it, and then stops it, so an idle device costs
//   nothing. At the exit (the queue says so) it hands over every block at
//   once, plays them out, gives the output back and ends.
// - Once the queue closes it plays out what the output still holds, gives
//   the output back and calls BlockQueue::FeederEnded last.
// - It writes nothing to stdout or stderr, and never makes the writer's
//   thread wait on the output (a FeederWaker's Wake must not wait).
#pragma once

#include "wave/core/block_queue.h"
#include "wave/core/block_stream.h"

#include <memory>

namespace zem_platform {

class OutputPath {
public:
    virtual ~OutputPath() = default;

    // keepAlive keeps the queue and the stream alive for the path's thread.
    // Throws when no thread can be had.
    virtual void Start(BlockQueue& queue, BlockStream& stream, std::shared_ptr<void> keepAlive) = 0;
    // After the close (or the exit) has waited for the path's thread:
    // ended says whether it has called FeederEnded. A thread that has not
    // is left to finish alone. Called once.
    virtual void Release(bool ended) = 0;
};

}  // namespace zem_platform
