// agent/memory/audit.h: the memory audit: the facts that deserve a look (a source changed or
// gone, an anchor past its file's end, old, much revised or dated facts, duplicates and near
// duplicates, project facts shadowing global ones, cold facts) and the stores that are damaged or
// nearly full. Reads only; the caller's thread, the stores' mutex held only for the snapshot.
#pragma once

#include "agent/memory/fact_duplicates.h"
#include "agent/memory/fact_write.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// The live facts a store holds at most, and the count the audit warns from.
inline constexpr uint64_t MEMORY_STORE_LIMIT = 5000;
inline constexpr uint64_t MEMORY_STORE_WARN = 4500;

struct MemoryAuditOptions {
    std::optional<uint64_t> older_than; // days
    std::optional<uint64_t> cold;       // days
    bool stale_source = false;
    uint8_t scope = 2; // 0 project, 1 global, 2 both
};

struct MemoryAuditReport {
    std::vector<MemoryFinding> findings;
    std::vector<std::string> warnings;
    uint64_t live = 0;
    uint64_t corrupted = 0;
    uint64_t dead = 0;
};

MemoryAuditReport memory_audit(SessionMemory& memory, const MemoryAuditOptions& options);

// The line anchors of a source text: (path, line) of each `path:line` piece.
std::vector<std::pair<std::string, uint64_t>> memory_line_anchors(std::string_view source);

} // namespace quarnel::agent
