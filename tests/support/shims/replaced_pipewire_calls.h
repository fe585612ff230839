// The PipeWire path's table of libpipewire calls (pipewire_calls.h),
// replaced for the life of the object (replaced_calls.h).
#pragma once

#include "shims/replaced_calls.h"
#include "wave/pipewire/pipewire_calls.h"

namespace zem_test {

using ReplacedPipeWireCalls = ReplacedCalls<zem_platform::PipeWireCalls, &zem_platform::pipewire>;

}  // namespace zem_test
