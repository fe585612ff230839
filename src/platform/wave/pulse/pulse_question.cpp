/*
 * Probes PulseAudio by connecting to it; unlike QueryPulseAudio, keeps no connection for a
 * following open.
 */
#include "wave/pulse/pulse_question.h"

#include "wave/pulse/pulse_connection.h"

namespace zem_platform {

bool PulseAudioAnswers() {
    std::unique_ptr<PulseConnection> connection;
    // Any connect error counts as no answer, whatever its code.
    return PulseConnection::Connect(connection, PulseConnection::Patience::Bounded) == MMSYSERR_NOERROR;
}

MMRESULT PulseAudioTakes(const PcmFormat& format) {
    std::unique_ptr<PulseConnection> connection;
    return ConnectForFormat(format, connection);
}

}  // namespace zem_platform
