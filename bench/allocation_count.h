// Counts every allocation of the process, so a benchmark can show that a measured call makes
// none, or how many it makes. The replacement operators are defined here, not inline, as the
// language asks of them: include this header in exactly one file of a benchmark program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// A sized delete that frees what the unsized new gave is what the replacement pair does.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quarnel::bench {
inline std::atomic<uint64_t> ALLOCATIONS{0};

inline uint64_t allocation_count() { return ALLOCATIONS.load(std::memory_order_relaxed); }
} // namespace quarnel::bench

void* operator new(size_t size)
{
    quarnel::bench::ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
