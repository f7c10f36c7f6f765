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

// A complete line that does not read: its number in the journal (from 1) and why.
struct UnreadableLine {
    uint64_t number = 0;
    std::string error;
    bool operator==(const UnreadableLine&) const = default;
};

// What a read-only pass over a journal finds. A line that names a kind this version does not
// know is indexed with JOURNAL_CODE_UNKNOWN (and id 0 when it has none). A line that does not
// read otherwise is damaged, not newer: it keeps the entry the index holds for it when that entry
// describes it, else it has none; either way it is listed in `unreadable`.
struct JournalScan {
    std::string bytes;                      // the whole file as read
    std::vector<JournalIndexEntry> entries; // one per complete line that has one, in file order
    std::vector<UnreadableLine> unreadable; // damaged lines, in file order
    uint64_t complete_length = 0;           // up to and including the last line feed
    bool torn = false;                      // bytes follow the last line feed
    bool foreign = false;                   // a line of a kind this version does not know
};

// Reads the journal and its index without changing either. The index only stands in for lines
// that no longer read; the lines themselves decide every other entry, so an index that does not
// match the journal is simply not used.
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
// A parent that has no entry (its line did not read) is stood in for by the nearest lower
// record; each such gap, and each damaged record, is a broken link.
struct JournalBranch {
    std::vector<SessionRecord> records;
    uint64_t damaged = 0;
    uint64_t broken_links = 0;
};
JournalLineResult<JournalBranch> journal_branch_read(const JournalScan& scan, uint32_t head);

} // namespace quarnel::agent
