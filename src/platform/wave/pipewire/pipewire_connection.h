// A connection to the PipeWire server for one device: a loop of its own, a
// context on it (which brings the data thread that PipeWire runs the
// stream's graph cycles on, zem-pw-data, at real-time priority where the
// system grants it, and its loop) and the core. Only one thread at a time
// iterates the connection's loop: the opener, then the device's zem-feeder.
//
// A format query keeps the connection it made for the calling thread's very
// next open (kept_for_next_open.h).
#pragma once

#include "wave/core/pcm_format.h"
#include "wave/pipewire/pipewire_calls.h"

#include <chrono>
#include <memory>

namespace zem_platform {

class PipeWireConnection {
public:
    // How long a connection waits for the server to answer: one that does
    // not (stopped, SIGSTOP) is no server.
    static constexpr std::chrono::milliseconds kAnswerWait{200};

    // Connects, on the calling thread, and waits for the server to answer;
    // null without libpipewire, without a server, or without an answer in
    // time. Throws std::bad_alloc.
    static std::unique_ptr<PipeWireConnection> Connect();
    // Disconnects, on the calling thread.
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // The connection's own loop, and the data thread's.
    pw_loop* loop() const { return loop_; }
    pw_loop* dataLoop() const { return dataLoop_; }
    pw_core* core() const { return core_; }

private:
    PipeWireConnection() = default;
    bool Open();

    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_loop* dataLoop_ = nullptr;  // the context's
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    pw_core_events coreEvents_{};
    int syncSeq_ = -1;
    bool answered_ = false;
    bool lost_ = false;
};

// A connection for a stream of the format: MMSYSERR_NODRIVER when no
// server answers (or no libpipewire), WAVERR_BADFORMAT for a format the
// server does not take. Throws std::bad_alloc.
MMRESULT ConnectForFormat(const PcmFormat& format, std::unique_ptr<PipeWireConnection>& connection);

}  // namespace zem_platform
