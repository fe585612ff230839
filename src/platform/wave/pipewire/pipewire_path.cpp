// The PipeWire path's format query and open: the connection a query keeps
// for the open that follows, and the stream's connection
// (pipewire_stream_path.h plays it).
#include "wave/pipewire/pipewire_path.h"

#include "wave/pipewire/pipewire_connection.h"
#include "wave/pipewire/pipewire_format.h"
#include "wave/pipewire/pipewire_stream_path.h"

#include "wave/core/kept_for_next_open.h"

#include <new>

namespace zem_platform {

namespace {

// The query's connection, kept for the calling thread's next open.
thread_local KeptForNextOpen<PipeWireConnection> t_kept;

}  // namespace

MMRESULT QueryPipeWire(const PcmFormat& format) {
    t_kept.Take();
    try {
        std::unique_ptr<PipeWireConnection> connection;
        const MMRESULT connected = ConnectForFormat(format, connection);
        if (connected != MMSYSERR_NOERROR) return connected;
        t_kept.Keep(std::move(connection));
        return MMSYSERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT OpenPipeWire(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    try {
        std::unique_ptr<PipeWireConnection> connection = t_kept.Take();
        if (connection == nullptr) connection = PipeWireConnection::Connect();
        if (connection == nullptr) return MMSYSERR_NODRIVER;
        spa_audio_info_raw info;
        if (!SpaFormatOf(format, info)) return WAVERR_BADFORMAT;
        auto opened = std::make_unique<PipeWireStreamPath>(format);
        const MMRESULT connected = opened->Connect(std::move(connection), info);
        if (connected != MMSYSERR_NOERROR) return connected;
        path = std::move(opened);
        return MMSYSERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

}  // namespace zem_platform
