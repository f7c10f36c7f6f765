// lean/syntax/node_pool.h: the memory of the nodes of parsed trees. A parse makes a node for
// every few bytes of its text and releases them all together, so nodes are carved one after
// another from 64 KiB slabs instead of taken one by one from the general heap: no per-node
// bookkeeping, and a tree lies in a few runs of memory that its release walks in order. A slab
// goes back to the heap when the last node in it is released and its thread carves from another
// one (or ends); nodes may be released on any thread. Any thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace quarnel::lean::syntax {

// The largest block the pool hands out; larger requests are a programming error.
inline constexpr size_t NODE_POOL_MAX_BLOCK = 1024;

// A block of `size` bytes (at most NODE_POOL_MAX_BLOCK), aligned to 16.
void* node_pool_allocate(size_t size);
// Gives back a block from node_pool_allocate with the size it was asked for; null is ignored.
void node_pool_release(void* block, size_t size) noexcept;

// The slabs held now, by every thread together: those carved from and those with a node alive.
// Only the pool changes it.
inline std::atomic<size_t> node_pool_slabs{0};

} // namespace quarnel::lean::syntax
