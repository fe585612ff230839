// The ALSA wave layer's table of libasound calls (alsa_calls.h), replaced
// for the life of the object (replaced_calls.h).
#pragma once

#include "shims/replaced_calls.h"
#include "wave/alsa/alsa_calls.h"

namespace zem_test {

using ReplacedAlsaCalls = ReplacedCalls<zem_platform::AlsaCalls, &zem_platform::alsa>;

}  // namespace zem_test
