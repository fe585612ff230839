// What a sound server path's format query made (its connection to the
// server), kept for the calling thread's very next open, which then needs no
// second one. An open is under way while it is kept (exit_play_out.h), so an
// exit meanwhile waits for that open. The thread's next query or open takes
// it or lets it go, and so does the thread's end. (The ALSA path keeps its
// queried PCM the same way, with the format it was opened for: alsa_pcm.cpp.)
#pragma once

#include "threads/win_threads.h"
#include "wave/core/exit_play_out.h"

#include <memory>
#include <optional>

namespace zem_platform {

template <typename Kept>
class KeptForNextOpen {
public:
    void Keep(std::unique_ptr<Kept> kept) {
        // A caller that TerminateThread ended will make no next call.
        if (CallerIsTerminated()) return;
        kept_ = std::move(kept);
        underWay_.emplace();
    }
    // What was kept (null when nothing was); the open under way ends.
    std::unique_ptr<Kept> Take() {
        underWay_.reset();
        return std::move(kept_);
    }

private:
    std::unique_ptr<Kept> kept_;
    std::optional<OpenUnderWay> underWay_;
};

}  // namespace zem_platform
