// The PulseAudio path's format query and open: the wave format as a
// PulseAudio sample format, the connection a query keeps for the open that
// follows, and the stream's setup (pulse_stream_path.h plays it).
#include "wave/pulse/pulse_path.h"

#include "wave/core/kept_for_next_open.h"
#include "wave/pulse/pulse_buffer.h"
#include "wave/pulse/pulse_connection.h"
#include "wave/pulse/pulse_stream_path.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

namespace zem_platform {

namespace {

thread_local KeptForNextOpen<PulseConnection> t_kept;

void StateChanged(pa_stream*, void* loop) { PulseConnection::SignalLoop(loop); }

// What a stream that failed to connect means for a wave caller.
MMRESULT ResultOfStreamError(int error) {
    switch (error) {
        case PA_ERR_NOENTITY: return MMSYSERR_NODRIVER;  // no sink to play on
        case PA_ERR_INVALID:
        case PA_ERR_NOTSUPPORTED: return WAVERR_BADFORMAT;
        default: return MMSYSERR_ERROR;
    }
}

// With the connection's lock: gives a stream up that no path owns.
void DropStream(pa_stream* stream) {
    pulse().stream_set_state_callback(stream, nullptr, nullptr);
    pulse().stream_disconnect(stream);
    pulse().stream_unref(stream);
}

// A playback stream for the format, connected corked, with the near
// buffer (pulse_buffer.h), on the server's default sink.
MMRESULT ConnectStream(PulseConnection& connection, const PcmFormat& format, const pa_sample_spec& sampleFormat,
                       const pa_channel_map& map, pa_stream*& connected) {
    const PulseCalls& pa = pulse();
    connection.Lock();
    pa_stream* stream = pa.stream_new(connection.context(), "playback", &sampleFormat, &map);
    if (stream == nullptr) {
        const int error = pa.context_errno(connection.context());
        connection.Unlock();
        return error == PA_ERR_INVALID ? WAVERR_BADFORMAT : MMSYSERR_NOMEM;
    }
    pa.stream_set_state_callback(stream, &StateChanged, connection.loop());
    const pa_buffer_attr buffer = PlaybackBufferAttr(kNearBuffer, format);
    MMRESULT result = MMSYSERR_NOERROR;
    if (pa.stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_START_CORKED, nullptr, nullptr) < 0) {
        result = ResultOfStreamError(pa.context_errno(connection.context()));
    } else if (!connection.WaitFor([&] { return pa.stream_get_state(stream) != PA_STREAM_CREATING; },
                                   PulseConnection::Patience::WhileWanted)) {
        result = MMSYSERR_ERROR;
    } else if (pa.stream_get_state(stream) != PA_STREAM_READY) {
        result = ResultOfStreamError(pa.context_errno(connection.context()));
    }
    if (result != MMSYSERR_NOERROR) {
        DropStream(stream);
    } else {
        connected = stream;
    }
    connection.Unlock();
    return result;
}

}  // namespace

MMRESULT QueryPulseAudio(const PcmFormat& format) {
    t_kept.Take();
    std::unique_ptr<PulseConnection> connection;
    const MMRESULT connected = ConnectForFormat(format, connection);
    if (connected != MMSYSERR_NOERROR) return connected;
    t_kept.Keep(std::move(connection));
    return MMSYSERR_NOERROR;
}

MMRESULT OpenPulseAudio(const PcmFormat& format, std::unique_ptr<OutputPath>& path) {
    std::unique_ptr<PulseConnection> connection = t_kept.Take();
    if (!PulseCallsComplete()) return MMSYSERR_NODRIVER;
    pa_sample_spec sampleFormat;
    pa_channel_map map;
    if (!PulseStreamFormat(format, sampleFormat, map)) return WAVERR_BADFORMAT;
    if (connection != nullptr) {
        connection->Lock();
        const bool ready = connection->Ready();
        connection->Unlock();
        if (!ready) connection.reset();
    }
    if (connection == nullptr) {
        const MMRESULT connected = PulseConnection::Connect(connection, PulseConnection::Patience::WhileWanted);
        if (connected != MMSYSERR_NOERROR) return connected;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return MMSYSERR_NOMEM;
    pa_stream* stream = nullptr;
    const MMRESULT connected = ConnectStream(*connection, format, sampleFormat, map, stream);
    if (connected != MMSYSERR_NOERROR) {
        close(wakeFd);
        return connected;
    }
    PulseConnection& kept = *connection;
    try {
        path = std::make_unique<PulseStreamPath>(std::move(connection), stream, format, wakeFd);
    } catch (const std::bad_alloc&) {
        kept.Lock();
        DropStream(stream);
        kept.Unlock();
        close(wakeFd);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace zem_platform
