// Waiting for an event a test cannot be told of, with a bound that only a
// fault outlasts. Needs nothing but the standard library, so the tests built
// for Windows use it too.
#pragma once

#include <chrono>
#include <thread>

namespace zem_test {

// Waits until done() holds, checking every millisecond; false on timeout.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zem_test
