// agent/journal/records/record_json.h: the small value readers the whole-state record readers
// share (strings, string lists, clamped integers, counts) and the two forms of a reader error's
// text; pure functions, any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "json/reader.h"
#include "json/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::agent {

// A string value decoded, invalid UTF-8 replaced by U+FFFD; a bad escape is InvalidEscape.
using json::json_read_owned_string;
// The same string passed over: fails exactly where the reading fails, copies nothing.
using json::json_check_owned_string;
// An array of strings, each decoded as above.
json::JsonResult<std::vector<std::string>> json_read_string_list(json::JsonReader& reader);
// An integer clamped into 0..4294967295.
json::JsonResult<uint32_t> json_read_u32_clamped(json::JsonReader& reader);
// An integer; a negative one reads as 0.
json::JsonResult<uint64_t> json_read_u64_floor0(json::JsonReader& reader);
// A count: an integer (negative reads as 0); a value of any other form is skipped whole and
// reads as 0. Only a value that is not JSON at all fails.
json::JsonResult<uint64_t> json_read_count(json::JsonReader& reader);

// "Error { kind: UnexpectedByte, offset: 12 }": the failure text of the pair and Lean readers.
std::string json_error_debug_text(json::JsonError error);

// Runs a record value reader at the line's reader and turns its error into the line's text
// ("the session line does not parse: …").
template <class T>
JournalLineResult<T> record_value_result(json::JsonResult<T> read)
{
    if (!read)
        return std::unexpected(journal_parse_error_text(read.error()));
    return std::move(*read);
}

} // namespace quarnel::agent
