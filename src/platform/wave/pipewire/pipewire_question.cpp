/*
 * Both questions turn running out of memory into an ordinary answer, so std::bad_alloc does not
 * reach the caller.
 */
#include "wave/pipewire/pipewire_question.h"

#include "wave/pipewire/pipewire_connection.h"

#include <new>

namespace zem_platform {

bool PipeWireAnswers() {
    try {
        return PipeWireConnection::Connect() != nullptr;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

MMRESULT PipeWireTakes(const PcmFormat& format) {
    try {
        // Whatever ConnectForFormat leaves here is destroyed on return; the caller gets just the
        // result code.
        std::unique_ptr<PipeWireConnection> connection;
        return ConnectForFormat(format, connection);
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
}

}  // namespace zem_platform
