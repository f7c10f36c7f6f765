// agent/memory/activity.h: what a session's memory holds and what happened to it in this session,
// as the views that sum it up read it: the live facts of each scope, the changes made by the
// model's memory tool and by the person, and the newest live fact. Any thread.
#pragma once

#include "agent/memory/fact_write.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct MemoryActivity {
    std::array<uint64_t, 2> live{};    // project, global
    std::array<uint32_t, 6> changes{}; // added, changed, removed by the model; then by hand
    std::string newest;                // the newest live fact's text, terminal-safe; empty: none
    uint64_t newest_at = 0;            // Unix seconds
};

// The stores as they were last read (no file is read here) and the session's counters.
MemoryActivity memory_activity(SessionMemory& memory);

enum class MemoryChangeKind : uint8_t { Added, Changed, Forgotten };
// One change made by the model's memory tool.
void memory_model_change_count(SessionMemory& memory, MemoryChangeKind kind);

} // namespace quarnel::agent
