// Stands in for calls of an output path's table of library calls (the ALSA,
// PulseAudio or PipeWire path's) for the life of the object, and puts back
// the calls it found when it goes: at the end of its scope, and so also when
// a failed assertion ends the test early. The table may change only while
// no device is open: make the object before the test opens one, and close
// or release before it goes (a fixture's member outlives its TearDown).
#pragma once

namespace zem_test {

// Table: the path's table of calls; table: the call that gives the one in
// use.
template <typename Table, Table& (*table)()>
class ReplacedCalls {
public:
    // The replacement's type is taken from the entry, so a lambda without
    // captures converts to it.
    template <typename Call>
    struct Of {
        using type = Call;
    };

    ReplacedCalls() = default;
    // One call replaced, in a line: ReplacedAlsaCalls writes(&AlsaCalls::writei, &Fake);
    template <typename Call>
    ReplacedCalls(Call Table::*entry, typename Of<Call>::type replacement) {
        Replace(entry, replacement);
    }
    ~ReplacedCalls() { table() = found_; }
    ReplacedCalls(const ReplacedCalls&) = delete;
    ReplacedCalls& operator=(const ReplacedCalls&) = delete;

    template <typename Call>
    ReplacedCalls& Replace(Call Table::*entry, typename Of<Call>::type replacement) {
        table().*entry = replacement;
        return *this;
    }

private:
    const Table found_ = table();
};

}  // namespace zem_test
