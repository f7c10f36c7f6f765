// agent/memory/dream_batch.h: the facts a consolidation pass shows its model when it cannot show
// them all (gone or changed sources first, then duplicates, then churned or dated facts, the
// longest unchecked first), and the key read back out of an audit finding. The caller's thread.
#pragma once

#include "agent/memory/fact.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// At most `cap` facts of `facts`, in batch order; all of them, in their order, when they fit.
std::vector<const MemoryFact*> dream_batch_choose(std::span<const MemoryFact> facts, const std::filesystem::path& root,
                                                  size_t cap);

// The key a fact finding's line opens with ("KEY (project): ..."), or none.
std::optional<std::string> audit_finding_key(std::string_view line);

} // namespace quarnel::agent
