// agent/memory/records.h: the lines the memory writes (a fact's live line, the archive line of a
// removed fact, the dream pass's change-log line) and the writers that put them on disk:
// appending to a store's file, with compaction, and rewriting it from its live facts. Callers
// hold the stores' mutex and the memory file lock.
#pragma once

#include "agent/memory/stores.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The line's text with its line feed: {"k":..,"r":..,...} in the file's key order.
std::string memory_line_write(const MemoryLine& line);

// The persisted fields of a fact.
MemoryLine memory_line_from_fact(const MemoryFact& fact);

// The archive sibling of a store file: memory.jsonl -> memory.archive.jsonl, memory ->
// memory.archive, no usable name -> archive.
std::filesystem::path memory_archive_path(const std::filesystem::path& store_file);

// The archive line of a fact removed for `reason` ("deleted", "dream", "snapshot-ttl") at
// `archived_at` seconds.
std::string memory_archive_line(const MemoryFact& fact, std::string_view reason, uint64_t archived_at);

// Appends the fact's archive line; "could not write archive {}: {}" on failure. A fact that looks
// like a credential is left out (success, nothing written): the archive is shown to the model.
Result<void> memory_archive_append(const std::filesystem::path& store_file, const MemoryFact& fact,
                                   std::string_view reason);

// Appends one change-log line to the dream journal: the key, the previous live line (or null),
// the revision just written and, for a deletion, "deleted":true.
Result<void> memory_change_log_append(const std::filesystem::path& journal, std::string_view key,
                                      const std::optional<MemoryLine>& before, uint32_t after_revision,
                                      bool deleted);

// Appends the lines to the store's file in one write and applies them to the store; compacts
// the file when its lines exceed twice the live facts by more than 64. "this memory is off" or
// "could not write {}: {}" on failure, the store unchanged.
Result<void> memory_store_append(MemoryStore& store, MemoryScope scope, std::span<const MemoryLine> lines);

// Replaces the file with the live facts' lines and drops the deleted facts from the store;
// false when the write failed, or when the last load of the store failed (the store is then
// not the file's picture).
bool memory_store_rewrite(MemoryStore& store, const std::filesystem::path& file);

// "could not write {}: {}" in the person's language.
std::string memory_write_error_text(const std::filesystem::path& path, const Error& error);

// Seconds since 1970 on the system clock; 0 before it.
uint64_t memory_now_seconds();

} // namespace quarnel::agent
