// agent/journal/signature_check.h: the journal line reader's check of a `signed` value; pure,
// any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "json/reader.h"

namespace quarnel::agent {

// With the reader on a statistics object: passes over it, failing exactly where
// turn_signature_read_json fails, with the same text; builds nothing.
JournalLineResult<void> turn_signature_check_json(json::JsonReader& reader);

} // namespace quarnel::agent
