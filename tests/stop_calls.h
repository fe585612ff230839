// Records the engine's calls of GetExitCodeThread ("poll"), Sleep ("pause")
// and TerminateThread ("terminate"), in order. The test program links with
// --wrap for these three, so the real thread layer still answers them.
#pragma once

#include <string>
#include <vector>

namespace zem_test {

std::vector<std::string> TakeStopCalls();

}  // namespace zem_test
