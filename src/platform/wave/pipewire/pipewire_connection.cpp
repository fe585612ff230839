#include "wave/pipewire/pipewire_connection.h"

#include "wave/pipewire/pipewire_format.h"

#include <pthread.h>

#include <new>

namespace zem_platform {

namespace {

// PipeWire's real-time client configuration: the client configuration with
// the real-time module, which raises the data thread to real-time priority
// as PipeWire's own ALSA plugin has it, so that a host's busy core does not
// starve the graph cycles. Where the system refuses it, the module gives up
// quietly and the thread keeps its priority.
constexpr const char* kRealTimeConfiguration = "client-rt.conf";

// A context starts PipeWire's data thread, which the stream's graph cycles
// run on, and a new thread carries the name of the thread that made it: the
// context is made under the data thread's name, which its maker then takes
// back. Without the real-time configuration (an installation that lacks
// it), the default one.
pw_context* NewContextWithNamedDataThread(pw_loop* loop) {
    const PipeWireCalls& calls = pipewire();
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_setname_np(pthread_self(), "zem-pw-data");
    pw_properties* realTime =
        calls.properties_new(PW_KEY_CONFIG_NAME, kRealTimeConfiguration, static_cast<const char*>(nullptr));
    pw_context* context = realTime != nullptr ? calls.context_new(loop, realTime, 0) : nullptr;
    if (context == nullptr) context = calls.context_new(loop, nullptr, 0);
    pthread_setname_np(pthread_self(), name);
    return context;
}

long MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Rounds towards zero: with 0.9 ms left this gives 0 and the wait ends. A negative timeout,
    // which would make the loop wait without limit, is thus not passed on.
    return static_cast<long>(duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count());
}

}  // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::Connect() {
    if (!PipeWireReady()) return nullptr;
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection);
    if (!connection->Open()) return nullptr;
    return connection;
}

bool PipeWireConnection::Open() {
    const PipeWireCalls& calls = pipewire();
    loop_ = calls.loop_new(nullptr);
    if (loop_ == nullptr) return false;
    context_ = NewContextWithNamedDataThread(loop_);
    if (context_ == nullptr) return false;
    SilencePipeWire();
    KeepPipeWireModulesLoaded();
    pw_data_loop* data = calls.context_get_data_loop(context_);
    dataLoop_ = data != nullptr ? calls.data_loop_get_loop(data) : nullptr;
    if (dataLoop_ == nullptr) return false;

    // The early returns above come before this, so each enter is matched by the leave below.
    pw_loop_enter(loop_);
    core_ = calls.context_connect(context_, nullptr, 0);
    if (core_ != nullptr) {
        coreEvents_.version = PW_VERSION_CORE_EVENTS;
        coreEvents_.done = [](void* data, std::uint32_t id, int seq) {
            auto* self = static_cast<PipeWireConnection*>(data);
            // Events are dispatched while the loop is iterated below, by which time syncSeq_ holds
            // the number to compare with.
            if (id == PW_ID_CORE && seq == self->syncSeq_) self->answered_ = true;
        };
        coreEvents_.error = [](void* data, std::uint32_t id, int, int res, const char*) {
            if (id == PW_ID_CORE && res == -EPIPE) static_cast<PipeWireConnection*>(data)->lost_ = true;
        };
        calls.core_add_listener(core_, &coreListener_, &coreEvents_, this);
        syncSeq_ = calls.core_sync(core_, 0);
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        // Other events can end an iteration early, so the time left is worked out anew: after 150
        // ms of the 200, the next one waits at most 50.
        for (long left; !answered_ && !lost_ && (left = MillisecondsUntil(deadline)) > 0;)
            pw_loop_iterate(loop_, static_cast<int>(left));
    }
    pw_loop_leave(loop_);
    // Without a core no listener was added, answered_ stayed false, and the open fails here too.
    return answered_ && !lost_;
}

PipeWireConnection::~PipeWireConnection() {
    const PipeWireCalls& calls = pipewire();
    if (loop_ == nullptr) return;
    pw_loop_enter(loop_);
    // Goes in reverse order of making, since the core lives on the context and the context on the
    // loop.
    if (core_ != nullptr) calls.core_disconnect(core_);
    if (context_ != nullptr) calls.context_destroy(context_);
    pw_loop_leave(loop_);
    calls.loop_destroy(loop_);
}

MMRESULT ConnectForFormat(const PcmFormat& format, std::unique_ptr<PipeWireConnection>& connection) {
    connection = PipeWireConnection::Connect();
    if (connection == nullptr) return MMSYSERR_NODRIVER;
    spa_audio_info_raw info;
    if (!SpaFormatOf(format, info)) {
        connection.reset();
        return WAVERR_BADFORMAT;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace zem_platform
