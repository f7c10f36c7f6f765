#include "lean/syntax/node_pool.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NODE_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NODE_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NODE_POOL_POISON(p, n) ((void)(p), (void)(n))
#define NODE_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace quarnel::lean::syntax {

namespace {

constexpr size_t SLAB_BYTES = size_t(64) * 1024;
constexpr size_t BLOCK_ALIGN = 16;

// While a thread carves from a slab its count holds this bias; the blocks it hands out are
// counted only when it lets the slab go, so carving touches no shared counter.
constexpr uint64_t HOLDER_BIAS = uint64_t(1) << 40;

// At the start of every slab; slabs are aligned to their size, so a block's slab is its address
// with the low bits cleared.
struct alignas(64) SlabHeader {
    std::atomic<uint64_t> count{HOLDER_BIAS};
};
static_assert(sizeof(SlabHeader) == 64);

void free_slab(SlabHeader* slab) noexcept
{
    NODE_POOL_UNPOISON(slab, SLAB_BYTES);
    slab->~SlabHeader();
    ::operator delete(static_cast<void*>(slab), std::align_val_t{SLAB_BYTES});
    node_pool_slabs.fetch_sub(1, std::memory_order_relaxed);
}

// The slab this thread carves from.
struct Cursor {
    SlabHeader* slab = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    uint64_t carved = 0;

    ~Cursor() { retire(); }

    // Lets the slab go: the bias is traded for the count of blocks handed out, and the slab is
    // freed here when every one of them is already back.
    void retire() noexcept
    {
        if (!slab)
            return;
        const uint64_t drop = HOLDER_BIAS - carved;
        if (slab->count.fetch_sub(drop, std::memory_order_acq_rel) == drop)
            free_slab(slab);
        slab = nullptr;
        next = end = nullptr;
        carved = 0;
    }

    void fresh_slab()
    {
        retire();
        void* memory = ::operator new(SLAB_BYTES, std::align_val_t{SLAB_BYTES});
        node_pool_slabs.fetch_add(1, std::memory_order_relaxed);
        slab = new (memory) SlabHeader();
        next = static_cast<char*>(memory) + sizeof(SlabHeader);
        end = static_cast<char*>(memory) + SLAB_BYTES;
        NODE_POOL_POISON(next, size_t(end - next));
    }
};

thread_local Cursor t_cursor;

} // namespace

void* node_pool_allocate(size_t size)
{
    size = (size + BLOCK_ALIGN - 1) & ~(BLOCK_ALIGN - 1);
    if (size == 0 || size > NODE_POOL_MAX_BLOCK)
        throw std::bad_alloc();
    Cursor& c = t_cursor;
    if (size_t(c.end - c.next) < size)
        c.fresh_slab();
    void* block = c.next;
    c.next += size;
    ++c.carved;
    NODE_POOL_UNPOISON(block, size);
    return block;
}

void node_pool_release(void* block, size_t size) noexcept
{
    if (!block)
        return;
    auto* slab = reinterpret_cast<SlabHeader*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(SLAB_BYTES - 1));
    NODE_POOL_POISON(block, (size + BLOCK_ALIGN - 1) & ~(BLOCK_ALIGN - 1));
    if (slab->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        free_slab(slab);
}

} // namespace quarnel::lean::syntax
