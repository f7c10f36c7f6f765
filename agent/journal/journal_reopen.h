// agent/journal/journal_reopen.h: reading an existing journal back: the read-only scan that
// indexes every complete line, reopening for appending under the lock (cutting a torn last line
// and bringing the index into step), and the branch that ends at a record; the caller's thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "agent/journal/journal_writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// What a read-only pass over a journal finds. A line that does not parse, or names a kind this
// version does not know, is indexed with JOURNAL_CODE_UNKNOWN (and id 0 when it has none).
struct JournalScan {
    std::string bytes;                      // the whole file as read
    std::vector<JournalIndexEntry> entries; // one per complete line
    uint64_t complete_length = 0;           // up to and including the last line feed
    bool torn = false;                      // bytes follow the last line feed
    bool foreign = false;                   // a line of an unknown kind, or a code outside the table in the .idx
};

// Reads the journal and its index without changing either.
Result<JournalScan> journal_scan(const std::filesystem::path& journal);

struct ReopenedJournal {
    JournalScan scan;
    // None when the journal is foreign: it is then left exactly as it was, index included, and
    // its lock is not kept.
    std::optional<JournalWriter> writer;
};

// Takes the journal's lock and scans it; a journal this version can write is then cut back to
// its last whole line and its index rewritten from the first entry that is out of step.
Result<ReopenedJournal> session_journal_reopen(const std::filesystem::path& journal);

// The records from the nearest record that begins a history (meta, summary, compact) or the
// nearest root down to `head`, oldest first; lines that no longer parse are counted, not kept.
struct JournalBranch {
    std::vector<SessionRecord> records;
    uint64_t damaged = 0;
};
JournalLineResult<JournalBranch> journal_branch_read(const JournalScan& scan, uint32_t head);

} // namespace quarnel::agent
