// agent/journal/record_reads.h: single records read by number through a journal's tree index,
// the branch and root paths of the record tree, the usage rows along a root path with their
// cache fields, a journal's starting directory and the order of candidate journals; the
// caller's thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "agent/journal/tree_index.h"
#include "ai/usage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// The entry of record `id`: tried at position id - 1 first (ids are normally dense), else
// searched by id.
const TreeIndexEntry* tree_index_find(const std::vector<TreeIndexEntry>& entries, uint32_t id);

// "there is no record {id}" for an id without an entry; the journal's read error; the line
// reader's message when the line does not parse.
Result<SessionRecord> session_journal_read_record(const TreeIndex& index, uint32_t id);
// The record of `length` bytes at `offset`, read into the reused `buffer`.
Result<SessionRecord> session_journal_read_record_at(const platform::Fd& journal, const std::filesystem::path& path,
                                                     uint64_t offset, uint32_t length, std::string& buffer);

// From the start record towards where its history begins (a meta, summary or compact record,
// included), leaf first; a parent without an entry is stood in for by the nearest lower record.
std::vector<const TreeIndexEntry*> session_tree_branch_path(const std::vector<TreeIndexEntry>& entries,
                                                            uint32_t start);
// The ids from the root down to the start record, by exact parents only.
std::vector<uint32_t> session_tree_root_path(const std::vector<TreeIndexEntry>& entries, uint32_t start);

// A request's cache cause: first 0, cold 1, clear 2, fold 3, switch 4, normal 5.
enum class CacheCause : uint8_t { First = 0, Cold = 1, Clear = 2, Fold = 3, Switch = 4, Normal = 5 };

// The cache fields of one journal line's top level.
struct LineCacheFields {
    uint16_t causes = 0;
    std::optional<uint64_t> sys_hash;
    std::optional<bool> prefix_ok;
    std::optional<uint64_t> paused_ms;
    std::optional<uint64_t> wire_head_hash;
    bool operator==(const LineCacheFields&) const = default;
};
LineCacheFields journal_line_cache_fields(std::string_view line);
// A hexadecimal string's value: digits after at most one "+", at most 64 bits; else none.
std::optional<uint64_t> hex_string_value(std::string_view text);

// One record of a root path with what the spend reports read beside it.
struct BranchUsageRow {
    SessionRecord record;
    std::optional<ai::Usage> usage;
    CacheCause cause = CacheCause::Normal;
    LineCacheFields cache;
};
// Root first; ids without an entry, lines past the journal's end and lines that do not parse
// are passed over.
Result<std::vector<BranchUsageRow>> session_branch_usage_records(const TreeIndex& index, uint32_t start);

// The `cwd` of the journal's first record when it is a meta record; reads only that line.
std::optional<std::string> session_journal_start_dir(const std::filesystem::path& journal);

// Candidate journals ordered by file name, then by the whole path.
bool journal_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace quarnel::agent
