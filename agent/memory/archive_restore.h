// agent/memory/archive_restore.h: bringing an archived fact back to live memory: found in the
// cold archive of its scope (project first, the most recently archived first), written as a new
// live revision, then marked restored in the archive. Any thread; takes the scope's memory file
// lock and then the stores' mutex.
#pragma once

#include "agent/memory/fact_write.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarnel::agent {

// "restored `{}` ({}, revision {})", or why not: the key's own error, "no archived fact `{}`",
// "`{}` holds a fact already ({}, revision {}): {}", "the {} memory is full ({} facts)", a write
// failure, or "could not update archive {}: {}" (the fact is then live again). `scope` is 0
// project, 1 global, 2 the first archive that holds the key. A pinned fact stays pinned only
// while fewer than the pin limit are pinned.
std::expected<std::string, std::string> memory_fact_restore(SessionMemory& memory, uint8_t scope, std::string_view key);

} // namespace quarnel::agent
