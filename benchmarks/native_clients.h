// Two native clients of the sound servers, written for the comparison as
// references for the library's paths: each is pushed from the host's thread
// and leaves the rest to the server library's own loop thread.
//
// pulse_stream     libpulse's pa_stream on a threaded mainloop, tlength 20 ms
//                  (ADJUST_LATENCY); a push writes under the loop's lock.
// pipewire_stream  PipeWire's pw_stream at node.latency 256/48000; a push
//                  fills a ring that the stream's real-time process callback
//                  empties, with silence for what is missing.
//
// Both count their own underruns (the server or the callback found nothing
// to play while the host was still pushing) and frames dropped, and can say
// when a frame plays by the server's own timing: the reference the monitor
// capture is checked against (latency rows).
#pragma once

#include "clients.h"

#include <cstdint>
#include <memory>

namespace zem_bench {

// A native prototype: a Player that knows when its frames play.
class NativePlayer : public Player {
public:
    // CLOCK_MONOTONIC ns at which the stream's frame (counted from the first
    // frame pushed) plays by the server's own timing; -1 when not known.
    virtual std::int64_t PlaysAtNs(long long frame) const = 0;
};

std::unique_ptr<Player> MakePulseStreamPlayer();
std::unique_ptr<Player> MakePipeWireStreamPlayer();

}  // namespace zem_bench
