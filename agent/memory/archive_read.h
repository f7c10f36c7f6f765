// agent/memory/archive_read.h: reading the cold archives of retired facts back: rows per scope
// (a restore's removal line hides a row), look-up by key, the search by a query, and the archive
// answer of the memory tool. Reads files only; any thread (takes the stores' mutex only to learn
// the scopes' file paths).
#pragma once

#include "agent/memory/stores.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct MemoryArchiveRow {
    std::string key;
    std::string text;
    std::string source;
    std::string reason;
    std::string extra; // members the reader does not know, `"key":value` comma-separated
    uint64_t at = 0;
    uint64_t archived_at = 0;
    uint32_t revision = 0;
    MemoryScope scope = MemoryScope::Project;
    bool pinned = false;
    uint8_t kind = FACT_KIND_NONE;
    bool operator==(const MemoryArchiveRow&) const = default;
};

// The most bytes read of an archive: its last 32 MiB, from the first whole line in them.
inline constexpr uint64_t MEMORY_ARCHIVE_READ_MAX = uint64_t(32) << 20;

// Scope selection of the archive readers.
enum class ArchiveScopes : uint8_t { Project = 0, Global = 1, Both = 2 };

// The rows of the archive beside a memory file, in order of their keys' first line. A line that
// does not read is skipped; a row whose text looks like a credential is never given out.
std::vector<MemoryArchiveRow> memory_archive_read(const std::filesystem::path& memory_file, MemoryScope scope,
                                                  const std::optional<std::filesystem::path>& config_dir);

// The rows of the selected scopes: project before global, most recently archived first, by key.
std::vector<MemoryArchiveRow> memory_archive_rows(MemoryStores& stores, ArchiveScopes scopes);
std::optional<MemoryArchiveRow> memory_archive_get(MemoryStores& stores, std::string_view key);
// The rows that fit the query, best first; every row for an empty query.
std::vector<MemoryArchiveRow> memory_archive_search(MemoryStores& stores, std::string_view query, ArchiveScopes scopes);

// The memory tool's archive answer for a key (exact, `area.`/`area*` prefixes) or a query; none
// when no row fits. `after_miss`: the live facts had no match.
std::optional<std::string> memory_archive_listing(MemoryStores& stores, std::string_view query,
                                                  std::optional<std::string_view> key, bool after_miss, uint64_t now);

} // namespace quarnel::agent
