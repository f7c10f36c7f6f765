// agent/memory/compact.h: rewriting a scope's memory file with one line per live fact, so that
// superseded revisions, deletion records and lines that no longer parse go away. Any thread; the
// memory file lock first, then the stores' mutex.
#pragma once

#include "agent/memory/fact_write.h"

#include <cstdint>
#include <span>

namespace quarnel::agent {

struct MemoryCompacted {
    uint64_t dead = 0;      // superseded or deleted lines removed
    uint64_t corrupted = 0; // lines that did not parse, removed
    bool operator==(const MemoryCompacted&) const = default;
};

// Compacts each scope that needs it, in the order given; a scope that is off, locked by another
// writer beyond the lock's wait, or whose rewrite fails is left as it is. The change callback is
// told when anything was removed. Never fails.
MemoryCompacted memory_compact(SessionMemory& memory, std::span<const MemoryScope> scopes);

} // namespace quarnel::agent
