// Stands in for calls of the PipeWire path's table of libpipewire calls
// (pipewire_calls.h) for the life of the object, and puts back the calls it
// found when it goes, also when a failed assertion ends the test early. The
// table may change only while no device is open: make the object before
// the test opens one, and close or release before it goes.
#pragma once

#include "wave/pipewire/pipewire_calls.h"

namespace zem_test {

class ReplacedPipeWireCalls {
public:
    // The replacement's type is taken from the entry, so a lambda without
    // captures converts to it.
    template <typename Call>
    struct Of {
        using type = Call;
    };

    ReplacedPipeWireCalls() = default;
    ~ReplacedPipeWireCalls() { zem_platform::pipewire() = found_; }
    ReplacedPipeWireCalls(const ReplacedPipeWireCalls&) = delete;
    ReplacedPipeWireCalls& operator=(const ReplacedPipeWireCalls&) = delete;

    template <typename Call>
    ReplacedPipeWireCalls& Replace(Call zem_platform::PipeWireCalls::*entry, typename Of<Call>::type replacement) {
        zem_platform::pipewire().*entry = replacement;
        return *this;
    }

private:
    const zem_platform::PipeWireCalls found_ = zem_platform::pipewire();
};

}  // namespace zem_test
