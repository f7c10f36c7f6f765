// agent/memory/consolidation.h: the one text a model run gets to verify, merge and prune the
// project's remembered facts: the stores compacted, audited and counted, a priority batch of
// facts and the recent sessions, all stored data fenced as untrusted, then fixed instructions.
// The caller's thread; compacts the stores (the one write it makes).
#pragma once

#include "agent/memory/fact_write.h"

#include <string>

namespace quarnel::agent {

inline constexpr size_t CONSOLIDATION_BATCH = 30;

std::string memory_consolidation_request(SessionMemory& memory);

// One fact of a batch as the request lists it: "- `KEY` (project · pinned · pitfall · rev N ·
// STAMP · source `S`): TEXT", every stored text escaped.
std::string consolidation_fact_line(const MemoryFact& fact);

} // namespace quarnel::agent
