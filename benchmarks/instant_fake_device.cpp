// Makes the fake device of the benchmark's library finish every block as
// soon as it is written, and keep no history.
#include "fakes/fake_wave_out.h"

namespace {
const bool g_instant = [] {
    zem_test::FakeWaveOut& fake = zem_test::FakeWaveOut::Get();
    fake.finishOnWrite = true;
    fake.keepHistory = false;
    return true;
}();
}  // namespace
