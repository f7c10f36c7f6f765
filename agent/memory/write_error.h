// agent/memory/write_error.h: the refusal of a memory store write and its text for the person;
// plain values, any thread.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quarnel::agent {

// Another writer got to the fact first.
struct MemoryWriteConflict {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0;                    // the fact's revision now
    std::optional<std::string> current_text; // absent when the fact was deleted
    bool on_create = false;                   // the key already held a fact when one was created
    bool operator==(const MemoryWriteConflict&) const = default;
};

// A refused write: a one-line message, or a conflict on a fact.
struct MemoryWriteError {
    std::variant<std::string, MemoryWriteConflict> what;
    bool operator==(const MemoryWriteError&) const = default;
};

// The message itself; for a conflict "`{key}` was deleted meanwhile ({scope}, revision {n})",
// "`{key}` holds a fact already ({scope}, revision {n}): {text}" on creation, else
// "`{key}` was changed meanwhile ({scope}, revision {n} now): {text}".
std::string memory_write_error_display(const MemoryWriteError& error);

} // namespace quarnel::agent
