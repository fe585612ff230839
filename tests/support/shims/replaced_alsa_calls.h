// Stands in for calls of the ALSA wave layer's table of libasound calls
// (alsa_calls.h) for the life of the object, and puts back the calls it
// found when it goes: at the end of its scope, and so also when a failed
// assertion ends the test early. The table may change only while no device
// is open: make the object before the test opens one, and close or release
// before it goes (a fixture's member outlives its TearDown).
#pragma once

#include "wave/alsa/alsa_calls.h"

namespace zem_test {

class ReplacedAlsaCalls {
public:
    // The replacement's type is taken from the entry, so a lambda without
    // captures converts to it.
    template <typename Call>
    struct Of {
        using type = Call;
    };

    ReplacedAlsaCalls() = default;
    // One call replaced, in a line: ReplacedAlsaCalls writes(&AlsaCalls::writei, &Fake);
    template <typename Call>
    ReplacedAlsaCalls(Call zem_platform::AlsaCalls::*entry, typename Of<Call>::type replacement) {
        Replace(entry, replacement);
    }
    ~ReplacedAlsaCalls() { zem_platform::alsa() = found_; }
    ReplacedAlsaCalls(const ReplacedAlsaCalls&) = delete;
    ReplacedAlsaCalls& operator=(const ReplacedAlsaCalls&) = delete;

    template <typename Call>
    ReplacedAlsaCalls& Replace(Call zem_platform::AlsaCalls::*entry, typename Of<Call>::type replacement) {
        zem_platform::alsa().*entry = replacement;
        return *this;
    }

private:
    const zem_platform::AlsaCalls found_ = zem_platform::alsa();
};

}  // namespace zem_test
