// agent/memory/fact_ops.h: the person's writes on remembered facts: save (new or edited, with a
// rename inside a scope or a move to the other scope), forget, and finding a live fact; every
// write checks the revision the caller last saw, takes the scope's file lock and then the stores'
// mutex, and records the change for the next recall's notes. Any thread.
#pragma once

#include "agent/memory/fact_write.h"
#include "agent/memory/write_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// 0 project, 1 global, 2 either (project first).
inline constexpr uint8_t MEMORY_SCOPE_EITHER = 2;

struct MemoryPriorIdentity {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0;
};

struct MemorySaveRequest {
    std::string key;
    std::string text;
    std::string source; // "person" when empty
    std::optional<MemoryPriorIdentity> prior;
    uint32_t guard = 0; // non-zero: `guard_revision` is the revision the caller saw
    uint32_t guard_revision = 0;
    MemoryScope target = MemoryScope::Project;
    uint8_t pin = 2;            // 0 unpin, 1 pin, 2 leave
    uint8_t kind = FACT_KIND_NONE;
};

struct MemoryWriteOutcome {
    std::string text;
    bool changed = false;
    bool operator==(const MemoryWriteOutcome&) const = default;
};
using MemoryWriteResult = std::expected<MemoryWriteOutcome, MemoryWriteError>;

// The revision checks; the caller holds the stores' mutex.
std::expected<void, MemoryWriteError> memory_expect_revision(const MemoryStore& store, MemoryScope scope,
                                                            std::string_view key, uint32_t revision);
std::expected<void, MemoryWriteError> memory_create_guard(const MemoryStore& store, MemoryScope scope,
                                                         std::string_view key, bool guard, uint32_t revision);

// A copy of the live fact with the key (trimmed, ASCII-lowered) in the scope, or in either.
std::optional<MemoryFact> memory_fact_find(SessionMemory& memory, uint8_t scope, std::string_view key);

void memory_change_log_push(SessionMemory& memory, MemoryFactIdentity before, std::optional<MemoryFactIdentity> after);

MemoryWriteResult memory_fact_save(SessionMemory& memory, const MemorySaveRequest& request);

// Saves the content into `target` and then forgets the prior fact in its scope; between the two
// the fact is in both.
MemoryWriteResult memory_fact_move(SessionMemory& memory, const MemoryPriorIdentity& prior, MemoryScope target,
                                   const std::string& key, const std::string& text, const std::string& source,
                                   uint8_t pin, uint8_t kind, bool guard, uint32_t guard_revision);

MemoryWriteResult memory_fact_forget(SessionMemory& memory, uint8_t scope, std::string_view key, bool guard,
                                     uint32_t guard_revision);
MemoryWriteResult memory_fact_forget_in_scope(SessionMemory& memory, MemoryScope scope, std::string_view key,
                                              bool guard, uint32_t guard_revision, bool archive);

} // namespace quarnel::agent
