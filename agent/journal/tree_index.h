// agent/journal/tree_index.h: a journal's tree index (ID.jsonl.idx), 20-byte entries that say
// where each record lies, its parent and its class: the line probe that classes a line, the
// opening that uses a current index as it is and extends or rebuilds a stale one (rewriting the
// file only under a lock it never waits for), and the steps the writer and the repair share.
// A TreeIndex is a plain value owned by its caller; any thread.
#pragma once

#include "agent/journal/tree_kind.h"
#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One indexed journal line.
struct TreeIndexEntry {
    uint64_t offset = 0; // where the line begins; below 2^56
    uint32_t id = 0;
    uint32_t parent = 0; // 0: none
    uint32_t length = 0; // the line without its line feed
    TreeKind kind = TreeKind::Invalid;
    bool operator==(const TreeIndexEntry&) const = default;
};
inline constexpr size_t TREE_INDEX_ENTRY_SIZE = 20;

// A journal's entries, in the journal's order.
struct TreeIndex {
    std::filesystem::path journal;
    std::vector<TreeIndexEntry> entries;
};

// id, parent, offset and class byte as one u64 (offset in the low 56 bits), length; little-endian.
void tree_index_entry_encode(const TreeIndexEntry& entry, std::string& out);
// From the first 20 bytes of `bytes`, which must hold them.
TreeIndexEntry tree_index_entry_decode(std::string_view bytes);

// "S.jsonl" -> "S.jsonl.idx".
std::filesystem::path tree_index_path(const std::filesystem::path& journal);

// What the probe reads of one line: its id, its parent and its class.
struct LineProbe {
    uint32_t id = 0;
    std::optional<uint32_t> parent;
    TreeKind kind = TreeKind::Other;
    bool operator==(const LineProbe&) const = default;
};
// Scans the line's top-level object without building values: none when it is not an object,
// has no id, or a key the probe reads holds the wrong kind of value. Never fails.
std::optional<LineProbe> journal_line_probe(std::string_view line);

// Reads exactly `length` bytes at `offset` into `buffer` (resized); a short file is an error.
Result<void> journal_read_at(const platform::Fd& journal, uint64_t offset, size_t length, std::string& buffer,
                             const std::filesystem::path& path);

// The lines of [from, to) that end with a line feed and probe, as entries; the range is read
// in one piece. A last piece without its line feed has none, nor has a line of a kind this
// version knows whose id is not above every id before it in the range.
Result<std::vector<TreeIndexEntry>> tree_index_scan_journal(const platform::Fd& journal,
                                                            const std::filesystem::path& path, uint64_t from,
                                                            uint64_t to);

struct TreeIndexRebuild {
    std::vector<TreeIndexEntry> entries;
    size_t kept = 0;       // leading entries taken over from the old index
    bool truncate = false; // the index file holds bytes past the kept entries
};
// Keeps the old index's valid prefix (rising ids, ordered offsets within `size`, no class 0)
// when it still ends on a line feed (or, with `trust_end`, exactly at `size`), and scans the
// rest of the journal; an old index that describes another file is dropped whole.
Result<TreeIndexRebuild> tree_index_rebuild(const platform::Fd& journal, const std::filesystem::path& path,
                                            uint64_t size, std::string_view old_index, bool trust_end);

// Probes again the lines an older version could not class; the file keeps its old byte.
Result<void> tree_index_reclassify_other(const std::filesystem::path& journal, std::vector<TreeIndexEntry>& entries);

// Cuts the index file back to the kept entries when `truncate`, then appends the rest through
// `index_file` (opened for appending).
Result<void> tree_index_write(const platform::Fd& index_file, const std::filesystem::path& index_path,
                              const std::vector<TreeIndexEntry>& entries, size_t kept, bool truncate);

// The journal's index, current with its size now: the index file as it is when it ends where
// the journal does, else extended or rebuilt from the journal and written back when the
// session's lock is free at once. A missing or unreadable journal is the only error.
Result<TreeIndex> session_tree_index_open(const std::filesystem::path& journal);

// True when a line this version could not class remains after reclassification: the journal
// was written by a newer version and is never written past.
bool tree_index_foreign(const std::vector<TreeIndexEntry>& entries);

} // namespace quarnel::agent
