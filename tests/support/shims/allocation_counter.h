// Counts the allocations made with nothrow new, which is what the library
// uses for its blocks, and can make the next ones fail. Linking
// allocation_counter.cpp into a test program replaces its global operator
// new and delete, for the library under test too.
#pragma once

#include <cstddef>

namespace zem_test {

// Nothrow allocations not yet freed.
std::size_t LiveNothrowAllocations();

// Makes the nth nothrow allocation from now (1 = the next) return null.
void FailNthNothrowAllocation(int n);

}  // namespace zem_test
