// agent/journal/journal_repair.h: a journal at rest made ready for one writer: its lock taken,
// a torn last line cut, its tree index brought into step; the caller's thread.
#pragma once

#include "agent/journal/journal_writer.h"
#include "agent/journal/tree_index.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace quarnel::agent {

struct RepairedJournal {
    std::vector<TreeIndexEntry> entries; // current with the repaired journal
    // The writer, going on after the last indexed id. None when a line of a kind this version
    // does not know remains: such a journal is left byte for byte as it was, torn line and index
    // included, and its lock is not kept.
    std::optional<JournalWriter> writer;
};

// Opens the existing journal for reading and appending, takes the session's lock (waiting at
// most about 31 ms), cuts a torn last line (looking back for the last line feed 64 KiB at a
// time), and extends or rebuilds the index, trusting an index that ends where the journal does.
Result<RepairedJournal> session_index_repair(const std::filesystem::path& journal);

} // namespace quarnel::agent
