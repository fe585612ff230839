// The PulseAudio path's table of libpulse calls (pulse_calls.h), replaced
// for the life of the object (replaced_calls.h).
#pragma once

#include "shims/replaced_calls.h"
#include "wave/pulse/pulse_calls.h"

namespace zem_test {

using ReplacedPulseCalls = ReplacedCalls<zem_platform::PulseCalls, &zem_platform::pulse>;

}  // namespace zem_test
