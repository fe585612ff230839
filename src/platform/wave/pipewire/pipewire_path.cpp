// The PipeWire path's format query and open: the connection a query keeps
// for the open that follows, and the stream's connection
// (pipewire_stream_path.h plays it).
#include "wave/pipewire/pipewire_path.h"

#include "wave/pipewire/pipewire_connection.h"
#include "wave/pipewire/pipewire_format.h"
#include "wave/pipewire/pipewire_stream_path.h"

#include <new>

namespace zem_platform {

MMRESULT QueryPipeWire(const PcmFormat& format) {
    DropKeptConnection();
    try {
        std::unique_ptr<PipeWireConnection> connection = PipeWireConnection::Connect();
        if (connection == nullptr) return MMSYSERR_NODRIVER;
        spa_audio_info_raw info;
        if (!SpaFormatOf(format, info)) return WAVERR_BADFORMAT;
        KeepForNextOpen(std::move(connection));
        return MMSYSERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

MMRESULT OpenPipeWire(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    try {
        std::unique_ptr<PipeWireConnection> connection = TakeKeptOrConnect();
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

bool PipeWireAnswers() {
    try {
        return PipeWireConnection::Connect() != nullptr;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace zem_platform
