// The table of libasound calls the ALSA wave layer makes.
#include "wave/alsa/alsa_calls.h"

namespace zem_platform {

namespace {

AlsaCalls MakeLibasoundCalls() {
    AlsaCalls calls;
#define ZEM_ALSA_CALL_DEFAULT(field, function) calls.field = &function;
    ZEM_ALSA_CALLS(ZEM_ALSA_CALL_DEFAULT)
#undef ZEM_ALSA_CALL_DEFAULT
    return calls;
}

}  // namespace

const AlsaCalls& LibasoundCalls() {
    static const AlsaCalls calls = MakeLibasoundCalls();
    return calls;
}

AlsaCalls& alsa() {
    static AlsaCalls calls = LibasoundCalls();
    return calls;
}

}  // namespace zem_platform
