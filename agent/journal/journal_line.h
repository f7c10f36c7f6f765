// agent/journal/journal_line.h: reading one journal line back into a record, with the readers of
// message roles, content blocks and compact snapshots; pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "agent/journal/session_record.h"
#include "json/reader.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The record of the first JSON object of the line (leading blanks skipped, bytes after its
// closing brace ignored), or the line's error text.
JournalLineResult<SessionRecord> session_parse_journal_line(std::string_view line);
// The same, made in `record`, which must be a default record (a reader filling a list in place);
// after a failure it holds nothing of use.
JournalLineResult<void> session_parse_journal_line_into(std::string_view line, SessionRecord& record);

// "user" or "assistant" exactly; else "unknown role `{}`".
JournalLineResult<ai::Role> message_role_parse(std::string_view decoded);

// The value of a hexadecimal text: one leading "+" allowed, 0 for anything else or an overflow.
uint64_t hex_u64_parse(std::string_view text);

// "the session line does not parse: {kind} at offset {offset}".
std::string journal_parse_error_text(json::JsonError error);

} // namespace quarnel::agent
