// Replacement global new and delete. Every allocation carries a small prefix
// saying whether it came from nothrow new, so delete can count it back.
#include "shims/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// A full max_align_t alignment rather than just the tag's size, so the address handed out past the
// prefix stays as aligned as malloc's own.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
constexpr unsigned kPlain = 0x5a5a0001;
constexpr unsigned kNothrow = 0x5a5a0002;

std::atomic<std::size_t> g_liveNothrow{0};
// Nothrow allocations left up to and including the one to fail; at 0 none fails.
std::atomic<int> g_failCountdown{0};

void* Allocate(std::size_t size, unsigned kind) {
    void* block = std::malloc(size + kPrefix);
    if (block == nullptr) return nullptr;
    *static_cast<unsigned*>(block) = kind;
    // Counted only once malloc has succeeded, so a failed allocation leaves the count alone.
    if (kind == kNothrow) ++g_liveNothrow;
    return static_cast<char*>(block) + kPrefix;
}

void* AllocateNothrow(std::size_t size) {
    int countdown = g_failCountdown.load();
    // A failed exchange reloads countdown, so each caller ends with the value it lowered itself,
    // and among racing threads just one gets 1. After FailNthNothrowAllocation(2), the first call
    // takes 2 to 1 and allocates, the second takes 1 to 0 and returns null, and later calls find
    // 0.
    while (countdown > 0 && !g_failCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) return nullptr;
    return Allocate(size, kNothrow);
}

void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size, kPlain);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void Free(void* p) {
    if (p == nullptr) return;
    // Steps back to malloc's address, so p must have come from Allocate.
    void* block = static_cast<char*>(p) - kPrefix;
    if (*static_cast<unsigned*>(block) == kNothrow) --g_liveNothrow;
    std::free(block);
}

}  // namespace

namespace zem_test {
std::size_t LiveNothrowAllocations() { return g_liveNothrow.load(); }
void FailNthNothrowAllocation(int n) { g_failCountdown = n; }
}  // namespace zem_test

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNothrow(size); }
// Each form of delete can share Free, since the prefix tells the kind of allocation.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
