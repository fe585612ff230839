// Stands in for calls of the PulseAudio path's table of libpulse calls
// (pulse_calls.h) for the life of the object, and puts back the calls it
// found when it goes, also when a failed assertion ends the test early. The
// table may change only while no device is open: make the object before
// the test opens one, and close or release before it goes.
#pragma once

#include "wave/pulse/pulse_calls.h"

namespace zem_test {

class ReplacedPulseCalls {
public:
    // The replacement's type is taken from the entry, so a lambda without
    // captures converts to it.
    template <typename Call>
    struct Of {
        using type = Call;
    };

    ReplacedPulseCalls() = default;
    ~ReplacedPulseCalls() { zem_platform::pulse() = found_; }
    ReplacedPulseCalls(const ReplacedPulseCalls&) = delete;
    ReplacedPulseCalls& operator=(const ReplacedPulseCalls&) = delete;

    template <typename Call>
    ReplacedPulseCalls& Replace(Call zem_platform::PulseCalls::*entry, typename Of<Call>::type replacement) {
        zem_platform::pulse().*entry = replacement;
        return *this;
    }

private:
    const zem_platform::PulseCalls found_ = zem_platform::pulse();
};

}  // namespace zem_test
