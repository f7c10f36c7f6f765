// agent/journal/records/commit_record.h: a git commit the session made, as `commit` records
// carry it; plain values and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

struct JournalCommit {
    std::string sha;
    std::string subject;
    std::vector<std::string> files;
    bool operator==(const JournalCommit&) const = default;
};

// {"sha":…,"subject":… (when not empty),"files":[…]}.
void commit_write_json(const JournalCommit& commit, json::JsonWriter& writer);
// With the reader on the value of `commit`: the commit (empty for null), or the line's error.
JournalLineResult<JournalCommit> commit_read_json(json::JsonReader& reader);

SessionRecord session_record_commit(const JournalCommit& commit);
// A commit record's commit (empty for `null` or no value); the line's error text when it does not
// read, none when the record is no commit record.
std::optional<JournalLineResult<JournalCommit>> session_record_commit_read(const SessionRecord& record);
// "committed abc1234 subject (2 files)": the hash cut to seven bytes at a character boundary.
std::string commit_summary_line(const JournalCommit& commit);

} // namespace quarnel::agent
