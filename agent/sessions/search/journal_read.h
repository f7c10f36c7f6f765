// agent/sessions/search/journal_read.h: one listed journal read for search within its bounds
// (32 MiB, 1 MiB lines, 16,384 records), a journal over the bound kept as its first line and its
// newest lines; every problem becomes a coverage reason. The caller's thread.
#pragma once

#include "agent/journal/session_record.h"
#include "agent/sessions/search/coverage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct JournalEntry {
    SessionRecord record;
    uint64_t line_start = 0; // in the bytes read
    uint64_t line_end = 0;   // just after the line feed
    uint64_t line_hash = 0;  // FNV-1a 64 of the line without its line feed and carriage return
};

struct ParsedJournal {
    std::filesystem::path path;
    JournalIdentity identity; // without its content fingerprint
    std::string session;
    std::vector<JournalEntry> entries;
    uint64_t parsed_len = 0;
    uint64_t prefix_hash = 0;
    bool truncated_tail = false;
    bool lines_dropped = false;
    bool critical_stop = false;
};

inline constexpr uint64_t SEARCH_JOURNAL_BYTE_CAP = 33554432;

// None when the journal cannot be used (the reason is in `coverage`); `buffer` holds the bytes
// read afterwards.
std::optional<ParsedJournal> search_journal_read(const ListedJournal& listed, uint64_t budget, SearchIoCounters& io,
                                                 SearchCoverage& coverage, std::string& buffer);

// The first line and the newest lines of a journal too big to read whole.
std::expected<void, CoverageReason> journal_read_head_tail(const platform::Fd& file, uint64_t size, uint64_t limit,
                                                           SearchIoCounters& io, std::string& buffer);

} // namespace quarnel::agent
