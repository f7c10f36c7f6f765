#include "platform/large_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace quarnel::platform {

void large_pages_advise(const void* data, size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t BLOCK = uintptr_t{2} << 20;
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    if (size < BLOCK || from > UINTPTR_MAX - size)
        return;
    const uintptr_t start = (from + BLOCK - 1) & ~(BLOCK - 1);
    const uintptr_t end = (from + size) & ~(BLOCK - 1);
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

namespace {

constexpr size_t HEAP_BLOCK = size_t{2} << 20;
constexpr int DEFAULT_TOP_PAD = 128 * 1024; // the allocator's own

} // namespace

HeapRoom::HeapRoom(size_t bytes)
{
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    if (bytes < HEAP_BLOCK || ::gettid() != ::getpid())
        return;
    if (::mallopt(M_TOP_PAD, static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2))) == 0)
        return;
    m_made = true;
    // A block a little larger than the heap's free top makes it grow now, by the room asked; a
    // block the allocator maps by itself instead lies outside the heap and is left unadvised.
    const size_t top = ::mallinfo2().keepcost;
    void* grown = std::malloc(top + 64);
    if (!grown)
        return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(grown);
    const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (end > from && end - from <= bytes + top + HEAP_BLOCK)
        large_pages_advise(grown, end - from);
    std::free(grown);
#else
    (void)bytes;
#endif
}

HeapRoom::~HeapRoom()
{
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    if (m_made)
        (void)::mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
#endif
}

} // namespace quarnel::platform
